// The menus on desktops whose methods need the user: the evdev switch with
// its warning, the binding a shortcuts portal reports, and the paste keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/orlavo_app.h"
#include "platform/fake/fake_desktop.h"
#include "settings/config.h"
#include "settings/paths.h"
#include "tests/support/temp_home.h"

namespace orlavo {
namespace {

using testing::read_file;

constexpr const char* SWITCH_OFF = "  直接讀取鍵盤（可單按右 Alt）";
constexpr const char* SWITCH_ON = "● 直接讀取鍵盤（可單按右 Alt）";

// A listener whose keys the desktop binds: keeps what the application gave it.
class DesktopBindingListener : public KeyListener {
 public:
  void start(KeyHandler, KeyHandler) override {}
  void stop() override {}
  void use_desktop_binding(std::string spec, std::function<void(const std::string&)> on_text) override {
    this->spec = std::move(spec);
    this->on_text = std::move(on_text);
  }
  std::string spec;
  std::function<void(const std::string&)> on_text;
};

struct App {
  explicit App(SessionReport session, KeyListener* listener = nullptr) {
    fake.session = std::move(session);
    desktop = std::make_unique<Desktop>(Desktop{fake.status_bar, listener ? *listener : fake.key_listener,
                                                fake.pasteboard, fake.paste_keystroke, fake.clipboard_command,
                                                fake.accessibility, fake.system_sound, LINUX_VOCABULARY, fake.session});
    app = std::make_unique<OrlavoApp>(*desktop);
    // The readiness check runs on a thread of its own: done before the test ends.
    EXPECT_TRUE(fake.status_bar.wait_for_title([](const std::string& t) { return t != ICON_LOADING; }, 5.0));
  }
  MenuItem& hotkey_item(const std::string& title) {
    MenuItem* item = fake.status_bar.find(fake.status_bar.find(nullptr, "快捷鍵"), title);
    if (!item) throw std::runtime_error("no item " + title);
    return *item;
  }
  std::string status() { return fake.status_bar.item_title(*app->status_item); }

  fake::FakeDesktop fake;
  std::unique_ptr<Desktop> desktop;
  std::unique_ptr<OrlavoApp> app;
};

TEST(EvdevSwitch, AsksWithTheWarningBeforeSwitchingOnAndIsStoredOnlyOnceChanged) {
  testing::TempHome home;
  SessionReport session;
  session.hotkey_by_desktop_shortcut = true;
  session.offers_evdev_switch = true;
  App a(session);
  const std::string default_file = read_file(paths().CONFIG_FILE);
  MenuItem& item = a.hotkey_item(SWITCH_OFF);

  a.fake.status_bar.script_text_entry({false, ""});  // cancel
  a.fake.status_bar.click(item);
  const auto asked = a.fake.status_bar.text_entries_shown();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].message.find("可以讀取你按下的每一個按鍵"), std::string::npos);
  EXPECT_NE(asked[0].message.find("sudo usermod -aG input $USER"), std::string::npos);
  EXPECT_EQ(read_file(paths().CONFIG_FILE), default_file);  // byte for byte
  EXPECT_EQ(a.fake.status_bar.item_title(item), SWITCH_OFF);

  a.fake.status_bar.script_text_entry({true, ""});
  a.fake.status_bar.click(item);
  EXPECT_EQ(a.fake.status_bar.item_title(item), SWITCH_ON);
  EXPECT_EQ(load_config()[EVDEV_SWITCH_KEY], true);
  EXPECT_NE(a.status().find("重新啟動 Orlavo 後生效"), std::string::npos);

  a.fake.status_bar.click(item);  // switching off asks nothing
  EXPECT_EQ(a.fake.status_bar.text_entries_shown().size(), 2u);
  EXPECT_EQ(a.fake.status_bar.item_title(item), SWITCH_OFF);
  EXPECT_EQ(load_config()[EVDEV_SWITCH_KEY], false);
}

TEST(EvdevSwitch, OnlyWhereTheDesktopOffersIt) {
  testing::TempHome home;
  App a(SessionReport{});
  EXPECT_EQ(a.fake.status_bar.find(a.fake.status_bar.find(nullptr, "快捷鍵"), SWITCH_OFF), nullptr);
}

TEST(DesktopBinding, TheSubmenuShowsWhatTheDesktopReports) {
  testing::TempHome home;
  std::filesystem::create_directories(paths().CONFIG_DIR);
  testing::write_file(paths().CONFIG_FILE, R"({"hotkey": "ctrl+space"})");
  SessionReport session;
  session.hotkey_by_portal = true;
  DesktopBindingListener listener;
  App a(session, &listener);
  EXPECT_EQ(listener.spec, "ctrl+space");
  MenuItem& item = a.hotkey_item("桌面快捷鍵：準備中...");
  ASSERT_TRUE(listener.on_text);
  listener.on_text("桌面快捷鍵：Ctrl+Space");
  EXPECT_EQ(a.fake.status_bar.item_title(item), "桌面快捷鍵：Ctrl+Space");
}

TEST(PasteKeyMenu, SitsBesideTheHotkeysAndIsStoredOnlyOnceChanged) {
  testing::TempHome home;
  SessionReport session;
  session.offers_paste_key_choice = true;
  App a(session);
  const std::string default_file = read_file(paths().CONFIG_FILE);
  fake::FakeStatusBar& bar = a.fake.status_bar;
  const std::vector<std::string> top = bar.menu_titles();
  const auto hotkeys = std::find(top.begin(), top.end(), "快捷鍵 >");
  ASSERT_NE(hotkeys, top.end());
  ASSERT_NE(hotkeys + 1, top.end());
  EXPECT_EQ(*(hotkeys + 1), "貼上按鍵 >");
  MenuItem& menu = *bar.top_item("貼上按鍵");
  EXPECT_EQ(bar.submenu_titles(menu),
            (std::vector<std::string>{"● 自動", "  Ctrl+V", "  Ctrl+Shift+V", "  Shift+Insert"}));

  const std::vector<MenuItem*> items = bar.items(menu);
  ASSERT_EQ(items.size(), 4u);
  bar.click(*items[0]);  // 自動, the choice already made
  EXPECT_EQ(read_file(paths().CONFIG_FILE), default_file);  // byte for byte

  bar.click(*items[3]);  // Shift+Insert
  EXPECT_EQ(bar.submenu_titles(menu),
            (std::vector<std::string>{"  自動", "  Ctrl+V", "  Ctrl+Shift+V", "● Shift+Insert"}));
  EXPECT_EQ(load_config()[PASTE_KEY_KEY], "shift_insert");
  EXPECT_EQ(configured_paste_settings().paste_key, "shift_insert");
  EXPECT_EQ(a.status(), "貼上按鍵：Shift+Insert");

  bar.click(*items[0]);
  EXPECT_EQ(load_config()[PASTE_KEY_KEY], "auto");
  EXPECT_EQ(bar.submenu_titles(menu).front(), "● 自動");
}

TEST(PasteKeyMenu, OnlyWhereTheDesktopPostsTheKeystrokeItself) {
  testing::TempHome home;
  App a(SessionReport{});
  EXPECT_EQ(a.fake.status_bar.top_item("貼上按鍵"), nullptr);
}

}  // namespace
}  // namespace orlavo
