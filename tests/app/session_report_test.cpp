// What the application does with the desktop's report on its methods: the
// log and the status line at start, the hotkey submenu that shows how to bind
// the desktop's own shortcut, and the toggle command's requests.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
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

// GNOME with its portals, as the desktop reports it once they have answered.
SessionReport gnome_with_portals(int& asked_again) {
  SessionFacts facts;
  facts.wayland = true;
  facts.current_desktop = "GNOME";
  facts.portals = {GLOBAL_SHORTCUTS_PORTAL, REMOTE_DESKTOP_PORTAL, CLIPBOARD_PORTAL};
  SessionReport report = choose_linux_methods(facts).report;
  report.offers_paste_key_choice = true;
  report.ask_paste_consent_again = [&asked_again] { ++asked_again; };
  return report;
}

TEST_F(SessionReportTest, MethodsChosenAfterStartGetTheirMenusStatusLineAndKeyListenerThen) {
  SessionReport pending;
  pending.later = std::make_shared<LateSessionReport>();
  start(pending);
  EXPECT_THAT(fake_.status_bar.submenu_titles(hotkey_menu()), ElementsAre("正在詢問桌面支援哪些快捷鍵方式..."));
  EXPECT_FALSE(fake_.key_listener.started());
  EXPECT_EQ(status(), "⏳ 正在等待桌面入口回應：快捷鍵稍後才能使用，可先用選單的錄音項目");
  // The menu but for the status line, whose text changes.
  const auto menu_but_status = [this] {
    std::vector<std::string> titles = fake_.status_bar.menu_titles();
    std::erase(titles, status());
    return titles;
  };
  const std::vector<std::string> menu_before = menu_but_status();
  EXPECT_THAT(menu_before, Not(::testing::Contains("貼上按鍵 >"))) << "hidden until the keystroke is known";
  EXPECT_THAT(menu_before, Not(::testing::Contains(ASK_PASTE_CONSENT_AGAIN_TITLE)));

  int asked_again = 0;
  const SessionReport chosen = gnome_with_portals(asked_again);
  pending.later->deliver(chosen);

  EXPECT_TRUE(fake_.key_listener.started());
  EXPECT_THAT(fake_.status_bar.submenu_titles(hotkey_menu()),
              ElementsAre("桌面快捷鍵：準備中...", "---", "  按住說話", "---", "  直接讀取鍵盤（可單按右 Alt）"));
  EXPECT_EQ(status(), chosen.notices[0]) << "the readiness check had ended: the notice shows at once, alone";
  const std::string text = log();
  for (const std::string& line : chosen.log_lines) EXPECT_THAT(text, HasSubstr("] Desktop: " + line + "\n"));

  // The items hidden until now show in the places they would have had.
  const std::vector<std::string> menu = menu_but_status();
  std::vector<std::string> others = menu;
  std::erase(others, "貼上按鍵 >");
  std::erase(others, ASK_PASTE_CONSENT_AGAIN_TITLE);
  EXPECT_EQ(others, menu_before);
  const auto at = [&menu](const std::string& title) { return std::find(menu.begin(), menu.end(), title) - menu.begin(); };
  EXPECT_EQ(at("貼上按鍵 >"), at("快捷鍵 >") + 1);
  EXPECT_EQ(at(ASK_PASTE_CONSENT_AGAIN_TITLE), at("權限設定教學") + 1);
  fake_.status_bar.click(*fake_.status_bar.find(nullptr, ASK_PASTE_CONSENT_AGAIN_TITLE));
  EXPECT_EQ(asked_again, 1);
}

TEST_F(SessionReportTest, MethodsChosenAfterStartWithNothingToSayBringTheReadyTextBack) {
  SessionReport pending;
  pending.later = std::make_shared<LateSessionReport>();
  start(pending);
  pending.later->deliver(SessionReport{});
  EXPECT_EQ(status(), STATUS_READY);
  EXPECT_TRUE(fake_.key_listener.started());
}

TEST_F(SessionReportTest, AQuitBeforeTheMethodsAreChosenStartsNoListenerAfterwards) {
  SessionReport pending;
  pending.later = std::make_shared<LateSessionReport>();
  start(pending);
  app_->quit();
  SessionReport chosen;
  chosen.hotkey_by_desktop_shortcut = true;
  pending.later->deliver(chosen);
  EXPECT_FALSE(fake_.key_listener.started());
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
