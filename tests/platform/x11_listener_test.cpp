// The X11 key listener and paste keystroke against a real X server.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/x11/x11_key_listener.h"
#include "platform/x11/x11_paste_keystroke.h"
#include "tests/support/temp_home.h"
#include "tests/support/x_server.h"

// Last: Xlib's macros (None, Bool, ...) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace orlavo {
namespace {

using namespace std::chrono_literals;

struct KeyEvent {
  bool press;
  KeyIdentity key;
  bool operator==(const KeyEvent&) const = default;
};

void PrintTo(const KeyEvent& e, std::ostream* os) {
  *os << (e.press ? "press " : "release ");
  if (const auto* named = std::get_if<NamedKey>(&e.key)) *os << "named " << static_cast<int>(named->key);
  if (const auto* coded = std::get_if<KeyCode>(&e.key))
    *os << "code " << coded->code << " '" << coded->character.value_or("") << "'";
}

KeyEvent pressed(Key key) { return {true, NamedKey{key}}; }
KeyEvent released(Key key) { return {false, NamedKey{key}}; }

// Collects what the listener reports, from its thread.
class Recorder {
 public:
  KeyHandler on(bool press) {
    return [this, press](const KeyIdentity& key) {
      std::lock_guard lock(mutex_);
      events_.push_back({press, key});
      arrived_.notify_all();
    };
  }
  // The events once `count` have arrived, or all there are after 3 s.
  std::vector<KeyEvent> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, 3s, [&] { return events_.size() >= count; });
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<KeyEvent> events_;
};

// A client of the test's own that types through XTest.
class Keyboard {
 public:
  explicit Keyboard(const testing::XServer& server) : display_(XOpenDisplay(server.display().c_str())) {
    if (!display_) throw std::runtime_error("cannot open the test display");
  }
  ~Keyboard() { XCloseDisplay(display_); }
  Display* display() const { return display_; }
  unsigned keycode(KeySym keysym) const { return XKeysymToKeycode(display_, keysym); }
  void press(unsigned keycode) { send(keycode, true); }
  void release(unsigned keycode) { send(keycode, false); }
  void tap(unsigned keycode) {
    press(keycode);
    release(keycode);
  }
  // Gives `keycode` the single keysym `keysym`, as a layout change would.
  void remap(unsigned keycode, KeySym keysym) {
    XChangeKeyboardMapping(display_, static_cast<int>(keycode), 1, &keysym, 1);
    XSync(display_, False);
  }

 private:
  void send(unsigned keycode, bool down) {
    XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
    XSync(display_, False);
  }
  Display* display_;
};

class X11KeyListenerTest : public testing::TempHomeTest {
 protected:
  testing::XServer server;
  Keyboard keyboard{server};
  X11KeyListener listener{server.display()};
  Recorder recorder;

  void start() { listener.start(recorder.on(true), recorder.on(false)); }
};

TEST_F(X11KeyListenerTest, ReportsEachKeyWithItsIdentityInEventOrder) {
  start();
  const unsigned a = keyboard.keycode(XK_a);
  const unsigned one = keyboard.keycode(XK_1);
  struct Case {
    unsigned keycode;
    KeyIdentity identity;
  };
  const Case cases[] = {
      {108, NamedKey{Key::RightOption}},
      {keyboard.keycode(XK_Alt_L), NamedKey{Key::LeftOption}},
      {keyboard.keycode(XK_Super_L), NamedKey{Key::LeftCommand}},
      {keyboard.keycode(XK_Control_R), NamedKey{Key::RightControl}},
      {keyboard.keycode(XK_Escape), NamedKey{Key::Esc}},
      {keyboard.keycode(XK_space), NamedKey{Key::Space}},
      {keyboard.keycode(XK_F5), NamedKey{Key::F5}},
      {a, KeyCode{a, "a"}},
      {one, KeyCode{one, "1"}},
  };
  std::vector<KeyEvent> expected;
  for (const auto& c : cases) {
    keyboard.tap(c.keycode);
    expected.push_back({true, c.identity});
    expected.push_back({false, c.identity});
  }
  EXPECT_EQ(recorder.wait_for(expected.size()), expected);
}

TEST_F(X11KeyListenerTest, ReportsTheUnmodifiedCharacterWhileShiftIsHeld) {
  start();
  const unsigned shift = keyboard.keycode(XK_Shift_L);
  const unsigned a = keyboard.keycode(XK_a);
  keyboard.press(shift);
  keyboard.tap(a);
  keyboard.release(shift);
  const std::vector<KeyEvent> expected{pressed(Key::LeftShift), {true, KeyCode{a, "a"}},
                                       {false, KeyCode{a, "a"}}, released(Key::LeftShift)};
  EXPECT_EQ(recorder.wait_for(expected.size()), expected);
}

TEST_F(X11KeyListenerTest, FollowsKeymapChangesIncludingRightAltAsAltGr) {
  start();
  keyboard.remap(108, XK_ISO_Level3_Shift);
  keyboard.remap(38, XK_q);
  keyboard.tap(108);
  keyboard.tap(38);
  const std::vector<KeyEvent> expected{pressed(Key::RightOption), released(Key::RightOption),
                                       {true, KeyCode{38, "q"}}, {false, KeyCode{38, "q"}}};
  EXPECT_EQ(recorder.wait_for(expected.size()), expected);
}

TEST_F(X11KeyListenerTest, KeepsListeningAfterAHandlerThrows) {
  std::filesystem::create_directories(temp_home.data_dir());
  int presses = 0;
  listener.start(
      [&](const KeyIdentity& key) {
        if (++presses == 1) throw std::runtime_error("handler failure for the test");
        recorder.on(true)(key);
      },
      [](const KeyIdentity&) {});
  const unsigned escape = keyboard.keycode(XK_Escape);
  keyboard.tap(escape);
  keyboard.tap(escape);
  EXPECT_EQ(recorder.wait_for(1), std::vector<KeyEvent>{pressed(Key::Esc)});
  EXPECT_NE(testing::read_file(temp_home.data_dir() / "debug.log").find("handler failure for the test"),
            std::string::npos);
}

TEST_F(X11KeyListenerTest, CallsNoHandlerAfterStopAndCanStartAgain) {
  start();
  const unsigned escape = keyboard.keycode(XK_Escape);
  keyboard.tap(escape);
  ASSERT_EQ(recorder.wait_for(2).size(), 2u);
  listener.stop();
  keyboard.tap(escape);  // heard by no one

  // The restarted listener's first key is the sentinel: once it is in, a
  // stray Esc from the stopped listener, or one replayed, would be too.
  start();
  const unsigned a = keyboard.keycode(XK_a);
  keyboard.tap(a);
  const std::vector<KeyEvent> expected{pressed(Key::Esc), released(Key::Esc), {true, KeyCode{a, "a"}},
                                       {false, KeyCode{a, "a"}}};
  EXPECT_EQ(recorder.wait_for(expected.size()), expected);
}

TEST(X11KeyListener, StartFailsWithoutADisplay) {
  X11KeyListener listener(":9999");
  EXPECT_THROW(listener.start([](const KeyIdentity&) {}, [](const KeyIdentity&) {}), std::runtime_error);
}

// A focused window of the test's own, to see what the paste keystroke delivers.
class FocusedWindow {
 public:
  explicit FocusedWindow(Display* display) : display_(display) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 100, 100, 0, 0, 0);
    XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(display_, window_);
    XEvent event;
    do XNextEvent(display_, &event);
    while (event.type != MapNotify);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  ~FocusedWindow() { XDestroyWindow(display_, window_); }

  // The key presses that reached the window: keysym and whether Control was down.
  std::vector<std::pair<KeySym, bool>> presses_within(std::chrono::milliseconds wait) {
    std::vector<std::pair<KeySym, bool>> presses;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!XPending(display_)) {
        pollfd readable{ConnectionNumber(display_), POLLIN, 0};
        poll(&readable, 1, 20);
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == KeyPress)
        presses.emplace_back(XLookupKeysym(&event.xkey, 0), (event.xkey.state & ControlMask) != 0);
    }
    return presses;
  }

 private:
  Display* display_;
  Window window_;
};

TEST_F(X11KeyListenerTest, PasteKeystrokeReachesTheFocusedWindowAsControlV) {
  start();
  FocusedWindow window(keyboard.display());
  X11PasteKeystroke(server.display()).post_paste();
  const unsigned v = keyboard.keycode(XK_v);
  const std::vector<KeyEvent> expected{pressed(Key::LeftControl), {true, KeyCode{v, "v"}},
                                       {false, KeyCode{v, "v"}}, released(Key::LeftControl)};
  EXPECT_EQ(recorder.wait_for(expected.size()), expected);
  const auto presses = window.presses_within(300ms);
  ASSERT_EQ(presses.size(), 2u);
  EXPECT_EQ(presses[1], std::make_pair(KeySym{XK_v}, true));
}

TEST_F(X11KeyListenerTest, PasteKeystrokeLeavesAControlTheUserHoldsDown) {
  start();
  const unsigned control = keyboard.keycode(XK_Control_R);
  keyboard.press(control);
  X11PasteKeystroke(server.display()).post_paste();
  const unsigned v = keyboard.keycode(XK_v);
  keyboard.release(control);
  // Had the paste pressed or released a Control of its own, it would show here.
  const std::vector<KeyEvent> expected{pressed(Key::RightControl), {true, KeyCode{v, "v"}},
                                       {false, KeyCode{v, "v"}}, released(Key::RightControl)};
  EXPECT_EQ(recorder.wait_for(expected.size()), expected);
}

TEST_F(X11KeyListenerTest, PasteKeystrokeSendsTheKeysTheUserChose) {
  start();
  const unsigned v = keyboard.keycode(XK_v);
  struct Case {
    const char* choice;
    std::vector<KeyEvent> keys;
    std::string sent;
  };
  const Case cases[] = {
      {"ctrl_shift_v",
       {pressed(Key::LeftControl), pressed(Key::LeftShift), {true, KeyCode{v, "v"}}, {false, KeyCode{v, "v"}},
        released(Key::LeftShift), released(Key::LeftControl)},
       "Control+Shift+V (chosen in the menu)"},
      {"shift_insert", {pressed(Key::LeftShift), pressed(Key::Insert), released(Key::Insert), released(Key::LeftShift)},
       "Shift+Insert (chosen in the menu)"},
      {"auto", {pressed(Key::LeftControl), {true, KeyCode{v, "v"}}, {false, KeyCode{v, "v"}}, released(Key::LeftControl)},
       "Control+V"},
  };
  std::vector<KeyEvent> all;  // what the listener has reported so far
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    const PasteSettings settings{c.choice, {}};
    EXPECT_EQ(X11PasteKeystroke(server.display(), [settings] { return settings; }).post_paste().name, c.sent);
    all.insert(all.end(), c.keys.begin(), c.keys.end());
    EXPECT_EQ(recorder.wait_for(all.size()), all);
  }
}

TEST_F(X11KeyListenerTest, PasteKeystrokeFollowsTheLayoutAndFailsWithoutAV) {
  start();
  keyboard.remap(keyboard.keycode(XK_v), XK_Cyrillic_em);
  keyboard.remap(30, XK_v);  // "v" moves to the key in the U position
  X11PasteKeystroke(server.display()).post_paste();
  const std::vector<KeyEvent> expected{pressed(Key::LeftControl), {true, KeyCode{30, "v"}},
                                       {false, KeyCode{30, "v"}}, released(Key::LeftControl)};
  EXPECT_EQ(recorder.wait_for(expected.size()), expected);

  keyboard.remap(30, XK_u);
  EXPECT_THROW(X11PasteKeystroke(server.display()).post_paste(), std::runtime_error);
}

TEST(PasteKeystrokeChoice, TerminalsByEitherWmClassNameInAnyCaseAndTheUsersOwn) {
  struct Case {
    const char* instance;
    const char* class_name;
    std::vector<std::string> extra;
    bool shift;
  };
  const Case cases[] = {
      {"lxterminal", "Lxterminal", {}, true},
      {"gnome-terminal-server", "Gnome-terminal", {}, true},
      {"kitty", "kitty", {}, true},
      {"Alacritty", "Alacritty", {}, true},
      {"urxvt", "URxvt", {}, false},  // it has no key that pastes the CLIPBOARD
      {"yakuake", "Yakuake", {}, true},
      {"org.kde.yakuake", "org.kde.yakuake", {}, true},  // Wayland app IDs come as both names
      {"org.gnome.Console", "org.gnome.Console", {}, true},
      {"footclient", "footclient", {}, true},
      {"org.wezfurlong.wezterm", "org.wezfurlong.wezterm", {}, true},
      {"xterm", "XTerm", {}, false},
      {"xterm", "XTerm", {"xterm"}, true},
      {"navigator", "firefox", {}, false},
      {"", "", {""}, false},
      {"e2e_text_target", "E2e_text_target", {"E2E_TEXT_TARGET"}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pastes_with_shift(c.instance, c.class_name, c.extra), c.shift) << c.instance << " / " << c.class_name;
}

}  // namespace
}  // namespace orlavo
