// Pasting into real programs on a private X server with a real window
// manager (openbox): a slow Qt window that takes the clipboard 0.4 s after
// Control+V, a GTK text entry (zenity) and a terminal emulator (LXTerminal)
// running `cat`. The paste runs through the product's own pasteboard, paste
// keystroke and clipboard program; the clipboard first holds what another
// application (xclip) copied, which must be back afterwards.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMetaObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "insert/paste.h"
#include "platform/qt/qt_pasteboard.h"
#include "platform/x11/clipboard_program.h"
#include "platform/x11/x11_paste_keystroke.h"
#include "settings/paths.h"
#include "tests/app/child.h"
#include "tests/support/desktop_session.h"
#include "tests/support/temp_home.h"
#include "tests/support/x_server.h"

#include <X11/keysym.h>

namespace orlavo {
namespace {

using testing::Child;
using testing::eventually;

const std::string kEarlierClipboard = "使用者先前複製的內容";
const std::string kDictated = "聽寫的文字，貼進別的程式。";

std::string clipboard() { return testing::run_program({"xclip", "-selection", "clipboard", "-o"}, 5).out; }

class PasteTargetsTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    for (const char* program : {"/usr/bin/openbox", "/usr/bin/zenity", "/usr/bin/lxterminal"})
      if (!std::filesystem::exists(program)) GTEST_SKIP() << program << " is not installed (scripts/packages-test.txt)";
    try {
      x_server_ = std::make_unique<testing::XServer>();
    } catch (const std::exception& error) {
      GTEST_SKIP() << "no X server: " << error.what();
    }
    use_display_ = std::make_unique<testing::UseDisplay>(*x_server_);
    ensure_config_dir();
    window_manager_ = std::make_unique<Child>("/usr/bin/openbox", std::vector<std::string>{},
                                              std::vector<std::string>{});
    ASSERT_TRUE(eventually(testing::window_manager_runs)) << "openbox did not come up";

    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "paste_targets_test";
    static char* argv[] = {name, nullptr};
    application_ = std::make_unique<QGuiApplication>(argc, argv);
  }

  void TearDown() override {
    application_.reset();
    window_manager_.reset();
  }

  // Another application copied something before the dictation.
  void copy_earlier_content() {
    const auto earlier = temp_home.tmp() / "earlier.txt";
    testing::write_file(earlier, kEarlierClipboard);
    ASSERT_EQ(testing::run_quietly({"xclip", "-selection", "clipboard", "-i", earlier.string()}), 0);
    ASSERT_EQ(clipboard(), kEarlierClipboard);
  }

  bool wait_for_active(const std::string& window_class) {
    return eventually([&] { return testing::active_window_class() == window_class; }, 15);
  }

  // paste_text as the processing run calls it: on a thread of its own while
  // this (the GUI) thread runs the event loop and serves the clipboard.
  // The loop goes on until `received` holds (the target may still ask for
  // the clipboard). Returns what the clipboard holds then.
  std::string paste(const std::string& text, const std::function<bool()>& received, const Timing& timing = Timing{}) {
    std::string after;
    std::thread run([&] {
      paste_text(text, pasteboard_, keystroke_, clipboard_command_, timing);
      eventually(received, 5);
      after = clipboard();
      QMetaObject::invokeMethod(application_.get(), &QCoreApplication::quit, Qt::QueuedConnection);
    });
    application_->exec();
    run.join();
    return after;
  }

  // A text window that takes the clipboard 0.4 s after Control+V and writes
  // what it pasted to `typed`; in front, with the earlier content copied.
  // Null when it did not come up.
  std::unique_ptr<Child> start_late_window(const std::filesystem::path& typed) {
    auto target = std::make_unique<Child>(TEXT_TARGET_EXECUTABLE,
                                          std::vector<std::string>{"--paste-after-ms", "400", typed.string()},
                                          std::vector<std::string>{"QT_QPA_PLATFORM=xcb"});
    std::string other_lines;
    if (!target->wait_for_line("focused", 60, other_lines)) return nullptr;
    if (!wait_for_active("e2e_text_target")) return nullptr;
    copy_earlier_content();
    return target;
  }

  std::string log() const {
    return std::filesystem::exists(paths().DEBUG_LOG) ? testing::read_file(paths().DEBUG_LOG) : "";
  }

  static void press(KeySym key) {
    testing::XKeyboard keyboard;
    keyboard.tap(keyboard.keycode(key));
  }

  std::unique_ptr<testing::XServer> x_server_;
  std::unique_ptr<testing::UseDisplay> use_display_;
  std::unique_ptr<Child> window_manager_;
  std::unique_ptr<QGuiApplication> application_;
  QtPasteboard pasteboard_;
  X11PasteKeystroke keystroke_;
  ClipboardProgram clipboard_command_{ClipboardProgram::xclip(), Timing{}.clipboard_command_limit};
};

TEST_F(PasteTargetsTest, AWindowThatTakesTheClipboardLateGetsTheDictatedText) {
  const auto typed = temp_home.tmp() / "typed.txt";
  const auto target = start_late_window(typed);
  ASSERT_TRUE(target) << testing::active_window_class();

  const auto pasted = [&] { return !testing::read_file(typed).empty(); };
  EXPECT_EQ(paste(kDictated, pasted), kEarlierClipboard);
  EXPECT_EQ(testing::read_file(typed), kDictated);
  EXPECT_NE(log().find("Paste: target read the text "), std::string::npos) << log();
  EXPECT_NE(log().find("Paste: CGEvent OK (len=13, clipboard restored=True)\n"), std::string::npos) << log();
}

// The same window with the restore at the fixed 0.15 s after the keystroke,
// whatever the window does: it pastes what was on the clipboard before. This
// is the fault the wait for the read mends, and shows the window is slow.
TEST_F(PasteTargetsTest, RestoringAtAFixedMomentGivesTheLateWindowTheOldContent) {
  const auto typed = temp_home.tmp() / "typed.txt";
  const auto target = start_late_window(typed);
  ASSERT_TRUE(target) << testing::active_window_class();

  Timing fixed;
  fixed.paste_read_limit = fixed.paste_restore;
  paste(kDictated, [&] { return !testing::read_file(typed).empty(); }, fixed);
  EXPECT_EQ(testing::read_file(typed), kEarlierClipboard);
}

TEST_F(PasteTargetsTest, AGtkTextEntryOfAnotherProgramGetsTheText) {
  Child entry("/usr/bin/zenity", {"--entry", "--title=Orlavo", "--text=entry"}, {"GDK_BACKEND=x11"});
  ASSERT_TRUE(wait_for_active("Zenity")) << testing::active_window_class();
  copy_earlier_content();

  EXPECT_EQ(paste(kDictated, [] { return true; }), kEarlierClipboard);
  press(XK_Return);
  EXPECT_EQ(entry.read_line(10), kDictated);
  EXPECT_NE(log().find("Paste: sent Control+V\n"), std::string::npos) << log();
}

TEST_F(PasteTargetsTest, ATerminalGetsTheTextThroughControlShiftV) {
  const auto typed = temp_home.tmp() / "terminal.txt";
  Child terminal("/usr/bin/lxterminal", {"--no-remote", "-e", "sh -c 'cat > " + typed.string() + "'"}, {});
  ASSERT_TRUE(wait_for_active("Lxterminal")) << testing::active_window_class();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(typed); })) << "cat did not start";
  copy_earlier_content();

  EXPECT_EQ(paste(kDictated, [] { return true; }), kEarlierClipboard);
  press(XK_Return);
  EXPECT_TRUE(eventually([&] { return testing::read_file(typed) == kDictated + "\n"; }, 5))
      << "cat received \"" << testing::read_file(typed) << "\"";
  EXPECT_NE(log().find("Paste: sent Control+Shift+V (terminal: Lxterminal)\n"), std::string::npos) << log();
}

}  // namespace
}  // namespace orlavo
