// The portal clients against a mock portal on a private session bus: the
// calls they make, the signals they follow, the token they keep.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "hotkey/hotkey_matcher.h"
#include "insert/paste.h"
#include "mock_portal.h"
#include "platform/fake/fake_desktop.h"
#include "platform/linux/desktop_entry.h"
#include "platform/portal/global_shortcuts_listener.h"
#include "platform/portal/portal_clipboard.h"
#include "platform/portal/remote_desktop_keystroke.h"
#include "platform/portal/shortcut_trigger.h"
#include "settings/paths.h"
#include "tests/platform/portal/heard_keys.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_home.h"

namespace orlavo {
namespace {

using testing::MockPortal;
using namespace std::chrono_literals;

// Texts a client reports, collected from any thread.
class Texts {
 public:
  // Clients may call this from their own threads. The text is added under the lock before the
  // wake-up, so a waiter that checks again finds it.
  void add(const std::string& text) {
    std::lock_guard lock(mutex_);
    texts_.push_back(text);
    changed_.notify_all();
  }
  // Returns a copy made under the lock, so a test can go through it while a client is still
  // reporting.
  std::vector<std::string> all() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  // Searches everything collected so far and not just the newest text, so one that came before the
  // call counts at once. Returns false after 10 seconds without it.
  bool wait_for(const std::string& text) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return std::find(texts_.begin(), texts_.end(), text) != texts_.end(); });
  }
  // The returned function keeps a pointer to this object, so the object must outlive the client
  // that holds the handler.
  std::function<void(const std::string&)> handler() {
    return [this](const std::string& text) { add(text); };
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
};

using Keys = testing::HeardKeys;

// The reply and dialog limits bound how long a broken test hangs. The idle close is set far longer
// than a test runs, so a session does not close by itself unless a test shortens that time.
Timing fast_timing() {
  Timing timing;
  timing.portal_reply = Seconds(5.0);
  timing.portal_dialog = Seconds(5.0);
  timing.portal_idle_close = Seconds(60.0);
  return timing;
}

// The same for a whole paste: no settling, and a short wait for a read.
Timing fast_paste_timing() {
  // Starts from the portal limits above. With a restore wait of zero, the paste tests need not sit
  // through the delay before the old clipboard content comes back.
  Timing timing = fast_timing();
  timing.paste_settle = Seconds(0.0);
  timing.paste_restore = Seconds(0.0);
  timing.paste_read_limit = Seconds(0.1);
  return timing;
}

// The restore token the mock hands out with its n-th number.
std::string mock_token(int n) {
  // The text is 36 characters and a terminating null, so 40 bytes hold it. For n = 2 it ends in
  // 000000000002, the number padded to twelve digits.
  char token[40];
  std::snprintf(token, sizeof token, "00000000-0000-4000-8000-%012d", n);
  return token;
}

// Waits until the mock's Sentinel signal comes back on `bus`: every signal
// the mock sent before it has then been handled by the clients on `bus`.
void sync_signals(MockPortal& portal, PortalBus& bus) {
  std::mutex mutex;
  std::condition_variable arrived;
  bool seen = false;
  // Subscribed before the signal is ordered, or the signal could pass before there was a handler.
  // The callback uses the three locals above by reference; they are declared earlier, so they
  // outlive the subscription.
  auto subscription = bus.subscribe(QString::fromUtf8(PORTAL_PATH), QStringLiteral("org.orlavo.test.MockPortal"),
                                    QStringLiteral("Sentinel"), [&](const QDBusMessage&) {
                                      std::lock_guard lock(mutex);
                                      seen = true;
                                      arrived.notify_all();
                                    });
  portal.order(QStringLiteral("Sentinel"), {QStringLiteral("sync")});
  // Taken after the order, so the callback can get the mutex if the signal is already there;
  // `seen` then ends the wait at once. Being declared last, the lock is also let go before the
  // subscription is released.
  std::unique_lock lock(mutex);
  // A failed ASSERT returns from this helper but not from the test that called it, which runs on
  // with the failure recorded.
  ASSERT_TRUE(arrived.wait_for(lock, 10s, [&] { return seen; })) << "the sentinel signal never came";
}

// Waits (with a generous bound) until the mock has received `count` calls of `method`.
bool wait_for_calls(MockPortal& portal, const std::string& method, std::size_t count) {
  // More calls than `count` satisfy it too, so a test that needs an exact number has to compare
  // the size itself afterwards.
  return testing::eventually([&] { return portal.calls_of(method).size() >= count; }, 10s);
}

TEST(PortalTrigger, ExpressesCombinationsAndNothingElse) {
  const struct {
    const char* spec;
    std::optional<std::string> trigger;
  } cases[] = {
      {"ctrl+space", "CTRL+space"},
      {"option+space", "ALT+space"},
      {"cmd+shift+k", "SHIFT+LOGO+k"},
      {"f5", "F5"},
      {"ctrl+alt+7", "CTRL+ALT+7"},
      {"right_option", std::nullopt},  // a lone modifier
      {"vk_179", std::nullopt},        // a key known only by its code
      {"ctrl+,", std::nullopt},        // a character without a keysym table
      {"shift", std::nullopt},         // never fires
  };
  // An empty result means the combination cannot be proposed to the desktop. Modifiers come out in
  // a fixed order, not the one typed: "cmd+shift+k" gives SHIFT before LOGO.
  for (const auto& c : cases) EXPECT_EQ(portal_trigger(parse_hotkey(c.spec)), c.trigger) << c.spec;
  // Both specs have no trigger, yet they must be told apart: one is a modifier pressed alone, the
  // other a key without a name.
  EXPECT_TRUE(is_lone_modifier(parse_hotkey("right_option")));
  EXPECT_FALSE(is_lone_modifier(parse_hotkey("vk_179")));
}

TEST(PortalBus, ReleasingARestartWatchWaitsForTheCallInProgress) {
  MockPortal portal;
  PortalBus bus(portal.address());
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, released = false, released_during_call = false;
  // The handler stays inside its call for up to a second, waiting for `released`. If reset() below
  // returned while it was still in there, the test would set `released` within that second and the
  // wait would give true.
  auto watch = bus.on_restart([&](PortalChange) {
    std::unique_lock lock(mutex);
    // Further changes reported by the same restart return at once, so the handler is held up a
    // single time.
    if (entered) return;
    entered = true;
    changed.notify_all();
    // Ample time for a release that does not wait to return.
    released_during_call = changed.wait_for(lock, 1s, [&] { return released; });
  });
  portal.restart();
  {
    std::unique_lock lock(mutex);
    // The handler's own wait lets go of the mutex, which is how this thread gets to see `entered`
    // while the call is still in progress.
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return entered; }));
  }
  // Called without the mutex held: the handler must take it back to finish its wait, and a reset()
  // that waits for the handler would otherwise never return.
  watch.reset();  // as the watch's owner does before it is destroyed
  {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  std::lock_guard lock(mutex);
  // False means the handler's second ran out before `released` was set, so reset() had waited for
  // it to end.
  EXPECT_FALSE(released_during_call);
}

TEST(DesktopEntry, WrittenForTheUserOnlyWhenNoneIsInstalledWithTheProgramQuoted) {
  orlavo::testing::TempHome home;
  // A folder inside the temporary home stands for the system's data folder, so the test does not
  // depend on what the machine has installed.
  const auto system = home.tmp() / "system-data";
  const auto installed = system / "applications/app.orlavo.Orlavo.desktop";
  std::filesystem::create_directories(installed.parent_path());
  orlavo::testing::write_file(installed, "[Desktop Entry]\n");
  setenv("XDG_DATA_DIRS", system.c_str(), 1);
  EXPECT_EQ(find_desktop_file("app.orlavo.Orlavo"), installed);
  // An empty result says that nothing was written, because the installed file is found and is
  // enough.
  EXPECT_EQ(ensure_desktop_file("app.orlavo.Orlavo", "/opt/orlavo"), std::nullopt);

  // With the installed file gone, the same call has to write one into the user's own data folder
  // and return its path, and the lookup has to find it there.
  std::filesystem::remove(installed);
  const auto written = ensure_desktop_file("app.orlavo.Orlavo", "/opt/orlavo");
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, home.home() / ".local/share/applications/app.orlavo.Orlavo.desktop");
  EXPECT_EQ(find_desktop_file("app.orlavo.Orlavo"), written);
  // Back to the value main() sets. The environment belongs to the whole process, so the tests that
  // follow would otherwise look in this test's folder.
  setenv("XDG_DATA_DIRS", "/nonexistent-orlavo-test-data", 1);

  // A plain path stays bare and one with a space gets double quotes. In the third, the dollar sign
  // gets two backslashes in the file, because the quoting and the entry's string escapes each use
  // one up, and the percent sign is doubled so that it is not read as a field code.
  const struct {
    const char* program;
    const char* exec;
  } cases[] = {
      {"/home/me/orlavo/build/app/orlavo", "Exec=/home/me/orlavo/build/app/orlavo\n"},
      {"/home/me/my files/orlavo", "Exec=\"/home/me/my files/orlavo\"\n"},
      {"/home/me/$x/100%/orlavo", "Exec=\"/home/me/\\\\$x/100%%/orlavo\"\n"},
  };
  for (const auto& c : cases) {
    const std::string text = desktop_file_text(c.program);
    EXPECT_NE(text.find(c.exec), std::string::npos) << text;
    EXPECT_NE(text.find("NoDisplay=true\n"), std::string::npos);
  }
}

// A listener wired to its own mock portal and bus, not yet started, so a test can choose how the
// mock behaves first. The member order matters: members are destroyed from the last to the first,
// so the listener goes while the bus, the collected keys and the texts it reports to still exist.
struct ShortcutsFixture {
  explicit ShortcutsFixture(std::string spec, std::vector<std::string> mock_arguments = {},
                            MockPortal::Launch launch = MockPortal::Launch::now)
      : portal(std::move(mock_arguments), launch),
        bus(portal.address()),
        listener(bus, fast_timing()) {
    // Given before start(), since the combination to propose goes out with the bind that start()
    // leads to.
    listener.use_desktop_binding(spec, texts.handler());
  }

  orlavo::testing::TempHome home;  // before the mock, which looks for desktop files under its HOME
  MockPortal portal;
  Texts texts;
  Keys keys;
  PortalBus bus;
  GlobalShortcutsListener listener;

  void start() {
    listener.start(keys.handler(true), keys.handler(false));
    // True means that the bind attempt has ended, not that the desktop granted keys: the test with
    // a cancelled dialog comes through here as well.
    ASSERT_TRUE(listener.wait_until_bound(10s));
  }
};

TEST(GlobalShortcutsListener, RegistersThenBindsOneShortcutProposingTheConfiguredCombination) {
  ShortcutsFixture fixture("ctrl+space");
  fixture.start();
  const auto calls = fixture.portal.calls();
  // Stops the test here if calls are missing, as the lines below index the first four.
  ASSERT_GE(calls.size(), 4u);
  // The registry refuses an ID without a desktop file: a user one was
  // written first, starting this very program.
  EXPECT_EQ(calls[0]["method"], "Register");
  EXPECT_EQ(calls[0]["args"][0], "app.orlavo.Orlavo");
  EXPECT_EQ(calls[1]["method"], "Registered");
  const auto desktop_file = fixture.home.home() / ".local/share/applications/app.orlavo.Orlavo.desktop";
  const std::string entry = orlavo::testing::read_file(desktop_file);
  // The Exec line must name the running test program, which /proc/self/exe gives. The line breaks
  // on both sides make it match a whole line.
  EXPECT_NE(entry.find("\nExec=" + std::filesystem::read_symlink("/proc/self/exe").string() + "\n"),
            std::string::npos)
      << entry;
  EXPECT_NE(entry.find("\nNoDisplay=true\n"), std::string::npos);
  EXPECT_EQ(calls[2]["method"], "org.freedesktop.portal.GlobalShortcuts.CreateSession");
  EXPECT_TRUE(calls[2]["args"][0].contains("session_handle_token"));
  ASSERT_EQ(calls[3]["method"], "BindShortcuts");
  // The bind's second argument is the list of shortcuts, each an ID followed by its options; the
  // fourth holds the call's own options.
  const auto& shortcuts = calls[3]["args"][1];
  ASSERT_EQ(shortcuts.size(), 1u);
  EXPECT_EQ(shortcuts[0][0], "toggle-recording");
  // Compares the whole set of options, so an extra one would fail the test too.
  EXPECT_EQ(shortcuts[0][1], (nlohmann::json{{"description", "開始／停止錄音"}, {"preferred_trigger", "CTRL+space"}}));
  EXPECT_TRUE(calls[3]["args"][3].contains("handle_token"));
  // The newest text shows the keys the desktop assigned, which here are the ones proposed.
  EXPECT_EQ(fixture.texts.all().back(), "桌面快捷鍵：CTRL+space");
}

TEST(GlobalShortcutsListener, ActivatedIsAPressThatFiresAnyBindingAndDeactivatedARelease) {
  ShortcutsFixture fixture("right_option");
  fixture.start();
  // Four signals, of which the second names another shortcut. Three events must remain: press,
  // release, press.
  fixture.portal.order(QStringLiteral("Press"), {true, QStringLiteral("toggle-recording")});
  fixture.portal.order(QStringLiteral("Press"), {true, QStringLiteral("someone-elses")});
  fixture.portal.order(QStringLiteral("Press"), {false, QStringLiteral("toggle-recording")});
  fixture.portal.order(QStringLiteral("Press"), {true, QStringLiteral("toggle-recording")});
  // Without this the count could be taken too early, and the foreign shortcut would seem ignored
  // merely because its signal had not arrived.
  sync_signals(fixture.portal, fixture.bus);
  ASSERT_EQ(fixture.keys.count(), 3u);  // someone else's shortcut was not taken
  const KeyIdentity shortcut = NamedKey{Key::DesktopShortcut};
  EXPECT_EQ(fixture.keys.events[0], std::make_pair(true, shortcut));
  EXPECT_EQ(fixture.keys.events[1], std::make_pair(false, shortcut));
  EXPECT_EQ(fixture.keys.events[2], std::make_pair(true, shortcut));
  HotkeyMatcher matcher;  // what the application does with it
  // The configured binding is right_option, but the desktop reports its own shortcut and not that
  // key. The matcher must take the shortcut as a press of whatever binding is configured.
  EXPECT_TRUE(matcher.press(parse_hotkey("right_option"), shortcut));

  fixture.listener.stop();
  EXPECT_EQ(fixture.portal.calls_of("Session.Close").size(), 1u);
  // A press after stop() must reach no handler. The sentinel that follows shows that the signal
  // had its chance, so an unchanged count means it was ignored.
  fixture.portal.order(QStringLiteral("Press"), {true, QStringLiteral("toggle-recording")});
  sync_signals(fixture.portal, fixture.bus);
  EXPECT_EQ(fixture.keys.count(), 3u);
}

TEST(GlobalShortcutsListener, ShortcutsChangedUpdatesTheSubmenuText) {
  ShortcutsFixture fixture("f5");
  fixture.start();
  fixture.portal.order(QStringLiteral("ChangeTrigger"), {QStringLiteral("Ctrl+Alt+D")});
  // Waits and does not read the newest text at once, because the change arrives as a signal after
  // the order has returned.
  EXPECT_TRUE(fixture.texts.wait_for("桌面快捷鍵：Ctrl+Alt+D"));
}

TEST(GlobalShortcutsListener, ALoneModifierIsNotProposedAndTheTextSuggestsACombination) {
  ShortcutsFixture fixture("right_option");
  fixture.start();
  const auto binds = fixture.portal.calls_of("BindShortcuts");
  ASSERT_EQ(binds.size(), 1u);
  // The shortcut is still bound, so the user can give it keys in the desktop's settings; just the
  // proposal is left out.
  EXPECT_FALSE(binds[0]["args"][1][0][1].contains("preferred_trigger"));
  // The desktop assigned no keys: the advice stays.
  EXPECT_EQ(fixture.texts.all().back(), TEXT_LONE_MODIFIER);
  // Once the user picks keys in the desktop's settings, they show.
  fixture.portal.order(QStringLiteral("ChangeTrigger"), {QStringLiteral("Ctrl+Space")});
  EXPECT_TRUE(fixture.texts.wait_for("桌面快捷鍵：Ctrl+Space"));
}

TEST(GlobalShortcutsListener, KdesEmptyFirstBindKeepsTheKeysItsShortcutsChangedTold) {
  ShortcutsFixture fixture("ctrl+space", {"--desktop", "kde"});
  fixture.start();
  // Looks at the newest text, so a bind reply that replaced the keys already reported would fail
  // here.
  EXPECT_EQ(fixture.texts.all().back(), "桌面快捷鍵：CTRL+space");
}

TEST(GlobalShortcutsListener, BindsAgainWhenTheDesktopClosesTheSessionOrThePortalRestarts) {
  ShortcutsFixture fixture("ctrl+space");
  fixture.start();
  fixture.portal.order(QStringLiteral("CloseSessions"));
  // The first bind came from start(), the second from the listener opening a new session by
  // itself.
  ASSERT_TRUE(wait_for_calls(fixture.portal, "BindShortcuts", 2));

  // A new portal process knows neither the registration nor the session.
  fixture.portal.restart();
  // One and not three: the new mock process starts its list of calls afresh.
  ASSERT_TRUE(wait_for_calls(fixture.portal, "BindShortcuts", 1));
  EXPECT_EQ(fixture.portal.calls_of("Registered").size(), 1u);
  // The portal having received the bind does not mean that the listener has its answer, so the
  // press waits for that.
  ASSERT_TRUE(fixture.listener.wait_until_bound(10s));
  fixture.portal.order(QStringLiteral("Press"), {true, QStringLiteral("toggle-recording")});
  EXPECT_TRUE(fixture.keys.wait_for_count(1));
}

TEST(GlobalShortcutsListener, BindsOnceWhenItsFirstCallStartsThePortal) {
  // The session bus starts the real portal for the first call that names it.
  ShortcutsFixture fixture("ctrl+space", {}, MockPortal::Launch::on_first_call);
  fixture.start();
  sync_signals(fixture.portal, fixture.bus);  // the portal's start has been seen
  ASSERT_TRUE(fixture.listener.wait_until_bound(10s));
  // The portal's name appearing on the bus looks much like a restart. Taking it for one would
  // register and bind a second time, hence the exact counts here and below.
  EXPECT_EQ(fixture.portal.calls_of("Register").size(), 1u);
  EXPECT_EQ(fixture.portal.calls_of("BindShortcuts").size(), 1u);
}

TEST(GlobalShortcutsListener, ACancelledDialogAndAMissingRegistryAreReported) {
  // A response of 1 is the portal's answer for a dialog the user cancelled.
  ShortcutsFixture fixture("ctrl+space", {"--bind-response", "1", "--no-registry"});
  fixture.start();
  EXPECT_EQ(fixture.texts.all().back(), TEXT_CANCELLED);
  EXPECT_EQ(fixture.portal.calls_of("BindShortcuts").size(), 1u);  // the registry's absence stopped nothing
}

// What the RemoteDesktop tests share: a home, the path of the stored token and the status texts.
// The home is declared first because the token's path is made from it. Each test makes its own
// mock and session, since their options differ.
class RemoteDesktopTest : public ::testing::Test {
 protected:
  orlavo::testing::TempHome home;
  std::filesystem::path token_file = home.data_dir() / "remote_desktop_token";
  Texts status;

  // Some tests write a token before there is a session, so the folder must already exist.
  void SetUp() override { std::filesystem::create_directories(home.data_dir()); }

  // Reduces the calls to pairs of a keysym and its state, 1 for pressed and 0 for released, in the
  // order the portal received them. That lets a test compare a whole keystroke at once.
  static std::vector<std::pair<int, int>> keysyms(MockPortal& portal) {
    std::vector<std::pair<int, int>> out;
    for (const auto& call : portal.calls_of("NotifyKeyboardKeysym"))
      out.emplace_back(call["args"][2].get<int>(), call["args"][3].get<int>());
    return out;
  }
};

TEST_F(RemoteDesktopTest, TheKeysTheUserChoseArePostedInstead) {
  MockPortal portal;
  PortalBus bus(portal.address());
  RemoteDesktopSession session(bus, token_file, false, status.handler(), fast_timing());
  std::string choice = "shift_insert";
  // The lambda reads `choice` by reference at each paste, so a change in the menu takes effect
  // with the next one, without a new keystroke object or session.
  RemoteDesktopKeystroke keystroke(session, fast_timing(), [&] { return PasteSettings{choice, {}}; });
  EXPECT_EQ(keystroke.post_paste().name, "Shift+Insert (RemoteDesktop portal, chosen in the menu)");
  choice = "ctrl_shift_v";
  EXPECT_EQ(keystroke.post_paste().name, "Control+Shift+V (RemoteDesktop portal, chosen in the menu)");
  // Keys go down in order and come up in reverse. The first paste is Shift, Insert, then both
  // released; the second is Control, Shift, V, then V, Shift and Control released.
  EXPECT_EQ(keysyms(portal), (std::vector<std::pair<int, int>>{{0xffe1, 1}, {0xff63, 1}, {0xff63, 0}, {0xffe1, 0},
                                                               {0xffe3, 1}, {0xffe1, 1}, {0x76, 1}, {0x76, 0},
                                                               {0xffe1, 0}, {0xffe3, 0}}));
}

TEST_F(RemoteDesktopTest, FirstPasteAsksOnceKeepsTheTokenPrivateAndPostsControlV) {
  MockPortal portal;
  PortalBus bus(portal.address());
  RemoteDesktopSession session(bus, token_file, false, status.handler(), fast_timing());
  RemoteDesktopKeystroke keystroke(session, fast_timing());
  keystroke.post_paste();
  keystroke.post_paste();

  // Two pastes but one notice, as the second paste uses the session that the first one opened.
  EXPECT_EQ(status.all(), std::vector<std::string>{STATUS_REMOTE_DESKTOP_CONSENT});
  EXPECT_EQ(portal.calls_of("org.freedesktop.portal.RemoteDesktop.CreateSession").size(), 1u);
  const auto selected = portal.calls_of("SelectDevices");
  ASSERT_EQ(selected.size(), 1u);
  // Asks for a keyboard alone, the one device a paste needs. The persist mode on the next line
  // asks for a permission that lasts, which is what makes a restore token worth storing.
  EXPECT_EQ(selected[0]["args"][1]["types"], 1);
  EXPECT_EQ(selected[0]["args"][1]["persist_mode"], 2);
  EXPECT_FALSE(selected[0]["args"][1].contains("restore_token"));
  EXPECT_EQ(portal.calls_of("Start").size(), 1u);
  const std::vector<std::pair<int, int>> one_paste{{0xffe3, 1}, {0x76, 1}, {0x76, 0}, {0xffe3, 0}};
  std::vector<std::pair<int, int>> two_pastes = one_paste;
  two_pastes.insert(two_pastes.end(), one_paste.begin(), one_paste.end());
  EXPECT_EQ(keysyms(portal), two_pastes);

  struct stat info {};
  ASSERT_EQ(stat(token_file.c_str(), &info), 0);
  // The mask drops the file type bits. The token lets a session open without a dialog, so no other
  // user may read it.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(orlavo::testing::read_file(token_file), mock_token(2));  // the mock's second number
}

TEST_F(RemoteDesktopTest, ALaterSessionReusesTheStoredTokenWithoutTheNotice) {
  const std::string earlier = "11111111-2222-4333-8444-555555555555";
  // The line break is part of the file but not of the token: the portal must be sent the text
  // without it.
  orlavo::testing::write_file(token_file, earlier + "\n");
  MockPortal portal;
  PortalBus bus(portal.address());
  RemoteDesktopSession session(bus, token_file, false, status.handler(), fast_timing());
  RemoteDesktopKeystroke keystroke(session, fast_timing());
  keystroke.post_paste();
  const auto selected = portal.calls_of("SelectDevices");
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0]["args"][1]["restore_token"], earlier);
  // With a token there is no dialog to announce, so the user is told nothing.
  EXPECT_TRUE(status.all().empty());
  // The desktop hands out a new token with each session; the newest is kept.
  EXPECT_EQ(orlavo::testing::read_file(token_file), mock_token(2));
}

TEST_F(RemoteDesktopTest, ATokenThePortalRejectsIsDeletedAndAFreshSessionAskedFor) {
  orlavo::testing::write_file(token_file, "token-of-an-older-version\n");
  MockPortal portal;
  PortalBus bus(portal.address());
  RemoteDesktopSession session(bus, token_file, false, status.handler(), fast_timing());
  RemoteDesktopKeystroke keystroke(session, fast_timing());
  keystroke.post_paste();
  const auto selected = portal.calls_of("SelectDevices");
  // The first call carried the stored token and was rejected; the second must go without one. Both
  // happen within a single paste, whose four key events still arrive.
  ASSERT_EQ(selected.size(), 2u);
  EXPECT_FALSE(selected[1]["args"][1].contains("restore_token"));
  EXPECT_EQ(keysyms(portal).size(), 4u);
  EXPECT_EQ(status.all(), std::vector<std::string>{STATUS_REMOTE_DESKTOP_CONSENT});
  // One number higher than in the tests with a single session, because the rejected attempt came
  // first.
  EXPECT_EQ(orlavo::testing::read_file(token_file), mock_token(3));  // the fresh session's token
}

TEST_F(RemoteDesktopTest, WithoutARestoreTokenTheSessionStaysOpenWhileOrlavoRuns) {
  // xdg-desktop-portal 1.16 passes no persistence on: Start returns no token,
  // and every reopening would show the dialog again.
  MockPortal old_frontend({"--frontend", "1.16"});
  MockPortal current;  // the same idle time, twice as long: its close is the sign the other had its chance
  PortalBus old_bus(old_frontend.address()), current_bus(current.address());
  Timing timing = fast_timing();
  timing.portal_idle_close = Seconds(0.2);
  Timing longer = fast_timing();
  longer.portal_idle_close = Seconds(0.4);
  RemoteDesktopSession kept(old_bus, token_file, false, status.handler(), timing);
  Texts other_status;
  // Has its own token file and status texts, so that what it stores and reports does not mix with
  // the checks on the session that must stay open.
  RemoteDesktopSession closing(current_bus, home.data_dir() / "other_token", false, other_status.handler(), longer);
  // The keystroke objects here are temporary. The open session belongs to `kept`, so a later paste
  // through another object finds it again.
  RemoteDesktopKeystroke(kept, timing).post_paste();
  RemoteDesktopKeystroke(closing, longer).post_paste();

  ASSERT_TRUE(wait_for_calls(current, "Session.Close", 1));
  // By now more than 0.4 seconds have passed without a paste, twice the 0.2 after which this
  // session would have closed if it had a token to reopen with.
  EXPECT_TRUE(old_frontend.calls_of("Session.Close").empty());
  EXPECT_FALSE(std::filesystem::exists(token_file));
  EXPECT_EQ(status.all(), (std::vector<std::string>{STATUS_REMOTE_DESKTOP_CONSENT, STATUS_REMOTE_DESKTOP_KEPT_OPEN}));
  RemoteDesktopKeystroke(kept, timing).post_paste();
  EXPECT_EQ(old_frontend.calls_of("Start").size(), 1u);  // one dialog
}

TEST_F(RemoteDesktopTest, AnIdleSessionClosesAndReopensWithTheToken) {
  MockPortal portal;
  PortalBus bus(portal.address());
  Timing timing = fast_timing();
  timing.portal_idle_close = Seconds(0.2);
  RemoteDesktopSession session(bus, token_file, false, status.handler(), timing);
  RemoteDesktopKeystroke keystroke(session, timing);
  keystroke.post_paste();
  // Gives the idle close up to five seconds, 100 looks 50 ms apart, against an idle time of 0.2.
  for (int i = 0; i < 100 && portal.calls_of("Session.Close").empty(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(portal.calls_of("Session.Close").size(), 1u);
  keystroke.post_paste();
  const auto selected = portal.calls_of("SelectDevices");
  // One for each opening. The second must carry the token stored by the first, which spares the
  // user another dialog and another notice.
  ASSERT_EQ(selected.size(), 2u);
  EXPECT_EQ(selected[1]["args"][1]["restore_token"], mock_token(2));  // the first session's token
  EXPECT_EQ(status.all().size(), 1u);  // the consent notice came once
}

TEST_F(RemoteDesktopTest, ASessionTheDesktopClosedIsOpenedAgain) {
  MockPortal portal;
  PortalBus bus(portal.address());
  RemoteDesktopSession session(bus, token_file, false, status.handler(), fast_timing());
  RemoteDesktopKeystroke keystroke(session, fast_timing());
  keystroke.post_paste();
  portal.order(QStringLiteral("CloseSessions"));
  sync_signals(portal, bus);  // the Closed signal has been seen
  keystroke.post_paste();
  EXPECT_EQ(portal.calls_of("Start").size(), 2u);
  // Four key events for each paste: the second one was posted in full in the new session and not
  // lost with the closed one.
  EXPECT_EQ(keysyms(portal).size(), 8u);

  // A restarted portal has no session of the old one: a new one is made.
  portal.restart();
  sync_signals(portal, bus);  // the owner change has been seen
  keystroke.post_paste();
  // Counted from zero by the new process, so one Start and four key events belong to the paste
  // after the restart.
  EXPECT_EQ(portal.calls_of("Start").size(), 1u);
  EXPECT_EQ(keysyms(portal).size(), 4u);
  EXPECT_EQ(portal.calls_of("Registered").size(), 1u);  // registered again with the new portal
}

TEST_F(RemoteDesktopTest, ASessionOfAPortalThatEndedIsOpenedAgainWithTheNextOne) {
  MockPortal portal({}, MockPortal::Launch::on_first_call);
  PortalBus bus(portal.address());
  RemoteDesktopSession session(bus, token_file, false, status.handler(), fast_timing());
  RemoteDesktopKeystroke keystroke(session, fast_timing());
  keystroke.post_paste();
  // Handlers run in the order they were added: once this one has seen the
  // portal go, so has the session's.
  std::mutex mutex;
  std::condition_variable changed;
  bool gone = false;
  auto watch = bus.on_restart([&](PortalChange change) {
    std::lock_guard lock(mutex);
    // Once true it stays true, even if a later change reports something else before the test
    // looks.
    gone = gone || change == PortalChange::gone;
    changed.notify_all();
  });
  portal.stop();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return gone; }));
  }
  // The paste's first call starts the next portal, which knows no session.
  keystroke.post_paste();
  // The new process has its own list, so this one Start shows that the paste opened a session
  // there and did not use the handle from the old portal.
  EXPECT_EQ(portal.calls_of("Start").size(), 1u);
  EXPECT_EQ(keysyms(portal).size(), 4u);
}

TEST_F(RemoteDesktopTest, RefusedConsentEndsInTheStatusLineAndLeavesTheTextOnTheClipboard) {
  // The mock answers Start with 1, the same as a user who declines the dialog.
  MockPortal portal({"--start-response", "1"});
  PortalBus bus(portal.address());
  RemoteDesktopSession session(bus, token_file, false, status.handler(), fast_timing());
  RemoteDesktopKeystroke keystroke(session, fast_timing());
  fake::FakePasteboard pasteboard;
  pasteboard.set_content({{{"text/plain", "earlier"}}});
  fake::FakeClipboardCommand clipboard_command;
  Timing timing = fast_paste_timing();

  // The keystroke is refused in the middle of the paste, so paste_text turns to the clipboard
  // command. The text must end up there, where the user can still paste it by hand.
  paste_text("你好", pasteboard, keystroke, clipboard_command, timing);

  EXPECT_EQ(status.all(), (std::vector<std::string>{STATUS_REMOTE_DESKTOP_CONSENT, STATUS_REMOTE_DESKTOP_REFUSED}));
  EXPECT_EQ(clipboard_command.copied(), std::vector<std::string>{"你好"});
  EXPECT_EQ(portal.calls_of("Start").size(), 1u);  // the fallback's keystroke asked no second time
  EXPECT_TRUE(portal.calls_of("NotifyKeyboardKeysym").empty());
  // The session was created before the refusal, so it has to be closed and not left open in the
  // portal.
  EXPECT_EQ(portal.calls_of("Session.Close").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(token_file));
  EXPECT_EQ(session.paste_problem(), STATUS_REMOTE_DESKTOP_REFUSED);
  // The refusal is remembered: this paste fails at once with the same error and no new dialog, as
  // the unchanged count below shows.
  EXPECT_THROW(keystroke.post_paste(), RemoteDesktopRefused);
  EXPECT_EQ(portal.calls_of("Start").size(), 1u);  // kept until the user asks again
  // Clears the remembered refusal. The mock refuses again, so the next paste throws once more, but
  // the second Start proves that the question was put.
  session.ask_again();
  EXPECT_THROW(keystroke.post_paste(), RemoteDesktopRefused);
  EXPECT_EQ(portal.calls_of("Start").size(), 2u);
}

TEST_F(RemoteDesktopTest, FailuresThatAreNotRefusalsSaySoAndTheNextPasteTriesAgain) {
  const struct {
    const char* what;
    std::vector<std::string> mock;
    const char* reason;
  } cases[] = {
      {"Start answers 2 (other error)", {"--start-response", "2"}, "桌面的遠端控制入口回報錯誤"},
      {"CreateSession answers 2", {"--create-response", "2"}, "桌面的遠端控制入口回報錯誤"},
      {"Start is never answered", {"--start-response", "-1"}, "桌面的遠端控制入口沒有回應"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MockPortal portal(c.mock);
    PortalBus bus(portal.address());
    Timing timing = fast_paste_timing();
    // Ends the case where Start is never answered after 0.3 seconds; the zero on the next line
    // lets the following paste try again without a pause.
    timing.portal_dialog = Seconds(0.3);
    timing.portal_retry_after = Seconds(0.0);
    RemoteDesktopSession session(bus, token_file, false, status.handler(), timing);
    RemoteDesktopKeystroke keystroke(session, timing);
    fake::FakePasteboard pasteboard;
    fake::FakeClipboardCommand clipboard_command;

    paste_text("你好", pasteboard, keystroke, clipboard_command, timing);
    // The message names the cause and tells the user what to do. An error must not be reported as
    // a refusal, which would stop later pastes from asking.
    EXPECT_EQ(session.paste_problem(), std::string("無法自動貼上：") + c.reason + "；文字已複製，請按 Ctrl+V");
    EXPECT_EQ(clipboard_command.copied(), std::vector<std::string>{"你好"});  // the text waits on the clipboard
    EXPECT_FALSE(session.refused());
    // Counted here and not assumed to be one, since the paste above may have tried more than once.
    // What matters is that the next paste adds exactly one attempt.
    const std::size_t asked = portal.calls_of("org.freedesktop.portal.RemoteDesktop.CreateSession").size();
    EXPECT_THROW(keystroke.post_paste(), PortalError);
    EXPECT_EQ(portal.calls_of("org.freedesktop.portal.RemoteDesktop.CreateSession").size(), asked + 1);
  }
}

TEST_F(RemoteDesktopTest, TheKeystrokePassesTheRealFrontendsChecks) {
  // xdg-desktop-portal 1.16, as Debian 12 ships it: no restore token, so the
  // session stays open and the second paste asks nothing.
  orlavo::testing::RealFrontend frontend;
  PortalBus bus(frontend.address());
  RemoteDesktopSession session(bus, token_file, false, status.handler(), fast_timing());
  RemoteDesktopKeystroke keystroke(session, fast_timing());
  EXPECT_EQ(keystroke.post_paste().name, "Control+V (RemoteDesktop portal)");
  keystroke.post_paste();

  const auto selected = frontend.backend_calls("SelectDevices");
  ASSERT_EQ(selected.size(), 1u);
  // The backend gets the options as its third argument, where the mock in the other tests has them
  // as its second.
  EXPECT_EQ(selected[0]["args"][2]["types"], 1);
  EXPECT_EQ(frontend.backend_calls("Start").size(), 1u);
  std::vector<std::pair<int, int>> sent;
  for (const auto& call : frontend.backend_calls("NotifyKeyboardKeysym"))
    sent.emplace_back(call["args"][2].get<int>(), call["args"][3].get<int>());
  const std::vector<std::pair<int, int>> one_paste{{0xffe3, 1}, {0x76, 1}, {0x76, 0}, {0xffe3, 0}};
  std::vector<std::pair<int, int>> two_pastes = one_paste;
  two_pastes.insert(two_pastes.end(), one_paste.begin(), one_paste.end());
  // The events must come out behind the frontend complete and in order; one that it turned down
  // would be missing here.
  EXPECT_EQ(sent, two_pastes);
  EXPECT_EQ(status.all(), (std::vector<std::string>{STATUS_REMOTE_DESKTOP_CONSENT, STATUS_REMOTE_DESKTOP_KEPT_OPEN}));
  EXPECT_TRUE(session.paste_problem().empty());
}

// What a program pasting `type` receives from Orlavo.
std::string pasted(MockPortal& portal, const QString& type) {
  // The order starts the paste and the text arrives later, so the loop asks for what was received
  // up to 100 times, 20 ms apart. It tests for the type and not for a non-empty text, so an empty
  // text still counts as an answer.
  portal.order(QStringLiteral("Paste"), {type});
  for (int i = 0; i < 100; ++i) {
    const QVariantList received = portal.order(QStringLiteral("Received"));
    const auto texts = qdbus_cast<QMap<QString, QString>>(received.value(0));
    if (texts.contains(type)) return texts.value(type).toStdString();
    std::this_thread::sleep_for(20ms);
  }
  // An ordinary text in place of an error, so that the failed comparison in the calling test shows
  // what went wrong.
  return "(nothing)";
}

TEST_F(RemoteDesktopTest, TheClipboardPortalSnapshotsServesAndRestoresInsideTheSession) {
  MockPortal portal({"--clipboard-version", "1"});
  PortalBus bus(portal.address());
  RemoteDesktopSession session(bus, token_file, true, status.handler(), fast_timing());
  RemoteDesktopKeystroke keystroke(session, fast_timing());
  PortalClipboard clipboard(session, fast_timing());
  // No paste has happened yet, but the checks below find RequestClipboard and Start: asking for
  // the items is enough to open the session.
  EXPECT_TRUE(clipboard.items({}).items.empty());  // nothing known before the first change
  const auto requested = portal.calls_of("RequestClipboard");
  ASSERT_EQ(requested.size(), 1u);
  const auto calls = portal.calls();
  // Gives the index of the first call with this name, or the length of the list if there is none,
  // so a missing RequestClipboard fails the comparison below.
  const auto position = [&](const std::string& method) {
    return std::find_if(calls.begin(), calls.end(), [&](const auto& call) { return call["method"] == method; }) -
           calls.begin();
  };
  EXPECT_LT(position("RequestClipboard"), position("Start"));  // asked for before the session starts

  // Orlavo's own text is served to a program that pastes it.
  // The read notice comes after SelectionWriteDone, so it may trail the
  // moment the pasting program has the data.
  std::atomic<int> reads = 0;
  clipboard.set_string("你好", [&reads] { ++reads; });
  EXPECT_EQ(pasted(portal, QStringLiteral("text/plain;charset=utf-8")), "你好");
  EXPECT_EQ(pasted(portal, QStringLiteral("UTF8_STRING")), "你好");
  for (int i = 0; i < 250 && reads < 2; ++i) std::this_thread::sleep_for(20ms);
  // One notice for each of the two pastes, whichever of the text types the program asked for.
  EXPECT_EQ(reads, 2);

  // Another program copies a text and an image, and a rich text that is not kept.
  portal.order(QStringLiteral("OfferClipboard"),
               {QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("earlier")},
                                                           {QStringLiteral("image/png"), QStringLiteral("PNG")},
                                                           {QStringLiteral("text/html"), QStringLiteral("<b>x</b>")}})});
  std::vector<PasteboardItem> snapshot;
  // The new owner is announced by a signal, so early snapshots may still be empty or old. The loop
  // stops at the first with two entries and the other program's text in second place, and gives up
  // after 100 tries.
  for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(20ms)) {
    snapshot = clipboard.items({}).items;
    if (!snapshot.empty() && snapshot[0].size() == 2 && snapshot[0][1].second == "earlier") break;
  }
  ASSERT_EQ(snapshot.size(), 1u);
  // The image comes before the text and text/html is left out, so the three types offered become
  // two entries.
  EXPECT_EQ(snapshot[0], (PasteboardItem{{"image/png", "PNG"}, {"text/plain;charset=utf-8", "earlier"}}));

  EXPECT_FALSE(clipboard.holds_text());  // the other program's copy replaced the text

  Timing timing = fast_paste_timing();
  fake::FakeClipboardCommand clipboard_command;
  // A full paste: it takes a snapshot of the other program's copy, offers the new text, posts the
  // keys and then offers the snapshot again.
  paste_text("謝謝", clipboard, keystroke, clipboard_command, timing);
  EXPECT_TRUE(clipboard_command.copied().empty());  // the primary path went through
  const auto offers = portal.calls_of("SetSelection");
  ASSERT_GE(offers.size(), 3u);  // 你好, 謝謝, then the restore
  // The last offer must name both saved types. The two pastes that follow check that their data is
  // served as well and not just announced.
  EXPECT_EQ(offers.back()["args"][1]["mime_types"], (nlohmann::json{"image/png", "text/plain;charset=utf-8"}));
  EXPECT_EQ(pasted(portal, QStringLiteral("text/plain;charset=utf-8")), "earlier");
  EXPECT_EQ(pasted(portal, QStringLiteral("image/png")), "PNG");
}

TEST_F(RemoteDesktopTest, TheFirstSnapshotAfterAnOpeningHasWhatTheUserCopiedBefore) {
  struct Case {
    const char* what;
    std::vector<std::string> mock;
  };
  const Case cases[] = {
      {"GNOME announces the owner just after Start", {"--clipboard-version", "1"}},
      {"no announcement: the text is read directly", {"--clipboard-version", "1", "--quiet-owner"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MockPortal portal(c.mock);
    // The user copied this before Orlavo's session opened.
    portal.order(QStringLiteral("OfferClipboard"),
                 {QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("text/plain;charset=utf-8"),
                                                               QStringLiteral("copied a minute ago")}})});
    PortalBus bus(portal.address());
    Timing timing = fast_paste_timing();
    // How long the first snapshot waits for an owner to be announced. In the second case none
    // comes, so the wait runs out before the text is read directly.
    timing.portal_owner_wait = Seconds(0.3);
    RemoteDesktopSession session(bus, token_file, true, status.handler(), timing);
    RemoteDesktopKeystroke keystroke(session, timing);
    PortalClipboard clipboard(session, timing);
    fake::FakeClipboardCommand clipboard_command;

    paste_text("你好", clipboard, keystroke, clipboard_command, timing);
    EXPECT_TRUE(clipboard_command.copied().empty());
    // The paste must have saved the earlier text before replacing it. Had the first snapshot been
    // empty, there would be nothing to restore and this would not match.
    EXPECT_EQ(pasted(portal, QStringLiteral("text/plain;charset=utf-8")), "copied a minute ago");
    // Both cases share one home. Without this the second would open with the first one's token and
    // not as a first session.
    std::filesystem::remove(token_file);
  }
}

}  // namespace
}  // namespace orlavo

int main(int argc, char** argv) {
  // The registry looks for Orlavo's desktop file in the XDG data folders:
  // none of the machine's, only those of each test's own home.
  setenv("XDG_DATA_DIRS", "/nonexistent-orlavo-test-data", 1);
  // Without this variable the user's data folder is .local/share under HOME, which is where the
  // tests expect the desktop file. A value from the developer's own session would send it outside
  // the temporary home.
  unsetenv("XDG_DATA_HOME");
  QCoreApplication application(argc, argv);  // Qt D-Bus needs one
  qDBusRegisterMetaType<QMap<QString, QString>>();  // the mock's a{ss}
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
