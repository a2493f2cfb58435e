// What the application does with the desktop's report on its methods: the
// log and the status line at start, the hotkey submenu that shows how to bind
// the desktop's own shortcut, and the toggle command's requests.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "app/orlavo_app.h"
#include "app/toggle_command.h"
#include "platform/fake/fake_desktop.h"
#include "platform/linux/linux_methods.h"
#include "settings/api_key.h"
#include "settings/paths.h"
#include "tests/support/scripted_audio_input.h"
#include "tests/support/temp_home.h"

namespace orlavo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class SessionReportTest : public testing::TempHomeTest {
 protected:
  SessionReportTest() {
    // The toggle socket then lives in the test's own data directory.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) old_runtime_ = runtime;
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("GROQ_API_KEY", "gsk_session_report_test", 1);
    init_key_cache_from_environment();
    std::filesystem::create_directories(paths().CONFIG_DIR);
  }

  ~SessionReportTest() override {
    if (old_runtime_) ::setenv("XDG_RUNTIME_DIR", old_runtime_->c_str(), 1);
  }

  void start(const SessionReport& report) {
    fake_.session = report;
    desktop_ = std::make_unique<Desktop>(fake_.desktop());
    app_ = std::make_unique<OrlavoApp>(*desktop_, Timing{}, std::make_shared<testing::ScriptedAudioInput>());
    ASSERT_TRUE(fake_.status_bar.wait_for_title([](const std::string& t) { return t == ICON_READY; }, 5.0));
  }

  std::string status() { return fake_.status_bar.item_title(*app_->status_item); }
  std::string log() { return testing::read_file(paths().DEBUG_LOG); }
  MenuItem& hotkey_menu() { return *fake_.status_bar.find(nullptr, "快捷鍵"); }

  std::optional<std::string> old_runtime_;
  fake::FakeDesktop fake_;
  std::unique_ptr<Desktop> desktop_;
  std::unique_ptr<OrlavoApp> app_;
};

SessionReport wayland_without_keystroke() {
  SessionFacts facts;
  facts.wayland = true;
  facts.compositor_answered = true;
  facts.wayland_globals = {"zwlr_data_control_manager_v1"};
  facts.programs = {"wl-copy", "wl-paste", "wtype"};
  return choose_linux_methods(facts).report;
}

TEST_F(SessionReportTest, TheChosenMethodsAreLoggedAndWhatTheUserMustDoStaysOnTheStatusLine) {
  const SessionReport report = wayland_without_keystroke();
  start(report);

  EXPECT_EQ(status(), report.notices[0] + "；" + report.notices[1]);
  EXPECT_THAT(status(), HasSubstr(NO_KEYSTROKE_PROTOCOL_HINT));
  const std::string text = log();
  for (const std::string& line : report.log_lines) EXPECT_THAT(text, HasSubstr("] Desktop: " + line + "\n"));
}

TEST_F(SessionReportTest, OnAPlainDesktopNothingIsSaidAndTheHotkeyPresetsAreOffered) {
  start(SessionReport{});
  EXPECT_EQ(status(), STATUS_READY);
  EXPECT_THAT(log(), Not(HasSubstr("Desktop:")));
  EXPECT_EQ(fake_.status_bar.submenu_titles(hotkey_menu()).size(), 14u)
      << "ten presets, a separator, custom, a separator, hold to talk";
  EXPECT_EQ(fake_.status_bar.find(nullptr, ASK_PASTE_CONSENT_AGAIN_TITLE), nullptr);
}

TEST_F(SessionReportTest, WithADesktopShortcutTheHotkeyMenuShowsHowToBindItAndCopiesTheLine) {
  start(wayland_without_keystroke());
  EXPECT_THAT(fake_.status_bar.submenu_titles(hotkey_menu()),
              ElementsAre("在桌面的快捷鍵設定中執行 orlavo --toggle（點一下複製）：",
                          "sway：bindsym --release Alt_R exec orlavo --toggle",
                          "Hyprland：bindr = ALT, Alt_R, exec, orlavo --toggle",
                          "GNOME：設定 → 鍵盤 → 自訂快捷鍵，指令 orlavo --toggle",
                          "KDE：系統設定 → 快捷鍵 → 新增 → 指令，指令 orlavo --toggle", "---",
                          "  直接讀取鍵盤（可單按右 Alt）"));

  fake_.status_bar.click(*fake_.status_bar.find(&hotkey_menu(), "sway：bindsym --release Alt_R exec orlavo --toggle"));
  EXPECT_THAT(fake_.clipboard_command.copied(), ElementsAre("bindsym --release Alt_R exec orlavo --toggle"));
  EXPECT_EQ(status(), "已複製：bindsym --release Alt_R exec orlavo --toggle");

  fake_.clipboard_command.fail(true);
  fake_.status_bar.click(*fake_.status_bar.find(&hotkey_menu(), "GNOME：設定 → 鍵盤 → 自訂快捷鍵，指令 orlavo --toggle"));
  EXPECT_EQ(status(), "⚠️ 無法複製，請自行輸入：orlavo --toggle");
}

TEST_F(SessionReportTest, AProgramNotOnPathIsNamedByItsPathInTheCopiedLines) {
  SessionReport report = wayland_without_keystroke();
  report.toggle_command = "'/home/me/src/orlavo/build/app/orlavo' --toggle";
  start(report);
  fake_.status_bar.click(*fake_.status_bar.find(&hotkey_menu(), "sway：bindsym --release Alt_R exec orlavo --toggle"));
  fake_.status_bar.click(*fake_.status_bar.find(&hotkey_menu(), "GNOME：設定 → 鍵盤 → 自訂快捷鍵，指令 orlavo --toggle"));
  EXPECT_THAT(fake_.clipboard_command.copied(),
              ElementsAre("bindsym --release Alt_R exec '/home/me/src/orlavo/build/app/orlavo' --toggle",
                          "'/home/me/src/orlavo/build/app/orlavo' --toggle"));
}

TEST_F(SessionReportTest, WhereTheUserMayRefuseThePasteKeystrokeTheMenuCanAskAgain) {
  SessionReport report;
  int asked_again = 0;
  report.ask_paste_consent_again = [&asked_again] { ++asked_again; };
  start(report);
  MenuItem* item = fake_.status_bar.find(nullptr, ASK_PASTE_CONSENT_AGAIN_TITLE);
  ASSERT_NE(item, nullptr);
  fake_.status_bar.click(*item);
  EXPECT_EQ(asked_again, 1);
  EXPECT_EQ(status(), "下次貼上時，桌面會再次詢問是否允許控制鍵盤");
  EXPECT_EQ(fake_.status_bar.menu_titles().back(), "離開");
}

TEST_F(SessionReportTest, TheToggleCommandDoesWhatTheRecordItemDoes) {
  start(SessionReport{});
  const auto listener = listen_for_toggle(*app_);
  ASSERT_NE(listener, nullptr) << log();

  EXPECT_EQ(run_toggle_command(), 0);
  EXPECT_TRUE(app_->_recording);
  EXPECT_EQ(run_toggle_command(), 0);
  EXPECT_FALSE(app_->_recording);
  EXPECT_THAT(log(), HasSubstr("] Toggle requested by `orlavo --toggle`\n"));
  EXPECT_TRUE(app_->wait_for_background_threads(Seconds(30)));
}

}  // namespace
}  // namespace orlavo
