// The start-at-login switch on the fake desktop: it shows what the system
// holds, also after a change made outside Orlavo.
#include <gtest/gtest.h>

#include <memory>

#include "app/orlavo_app.h"
#include "platform/fake/fake_desktop.h"
#include "tests/support/temp_home.h"

namespace orlavo {
namespace {

constexpr const char* OFF = "  登入時啟動";
constexpr const char* ON = "● 登入時啟動";

class LoginSwitchTest : public orlavo::testing::TempHomeTest {
 protected:
  void start() {
    desktop_ = std::make_unique<Desktop>(fake_.desktop());
    app_ = std::make_unique<OrlavoApp>(*desktop_);
    ASSERT_TRUE(bar().wait_for_title([](const std::string& t) { return t != ICON_LOADING; }, 30.0));
  }
  fake::FakeStatusBar& bar() { return fake_.status_bar; }
  MenuItem& login_switch() {
    for (MenuItem* item : {bar().find(nullptr, OFF), bar().find(nullptr, ON)})
      if (item) return *item;
    throw std::runtime_error("no start-at-login switch");
  }
  std::string shown() { return bar().item_title(login_switch()); }
  std::string status() { return bar().item_title(*app_->status_item); }

  fake::FakeDesktop fake_;
  std::unique_ptr<Desktop> desktop_;
  std::unique_ptr<OrlavoApp> app_;
};

TEST_F(LoginSwitchTest, SitsAmongTheSwitchesAboveTheServiceItemsAndStartsOffLikeTheSystem) {
  start();
  const std::vector<std::string> menu = bar().menu_titles();
  const auto key_item = std::find(menu.begin(), menu.end(), "設定 Groq API Key...");
  ASSERT_NE(key_item, menu.end());
  ASSERT_NE(key_item, menu.begin());
  EXPECT_EQ(*(key_item - 1), OFF);
  EXPECT_EQ(*(key_item + 1), "語音服務...");
}

TEST_F(LoginSwitchTest, EachClickChangesTheSystemAndTheMenuFollowsChangesMadeOutside) {
  fake_.login_item.set_outside(true);  // registered in an earlier run
  start();
  EXPECT_EQ(shown(), ON);

  bar().click(login_switch());
  EXPECT_EQ(shown(), OFF);
  EXPECT_EQ(status(), "登入時啟動已關閉");
  bar().click(login_switch());
  EXPECT_EQ(shown(), ON);
  EXPECT_EQ(status(), "登入時啟動已開啟");
  EXPECT_EQ(fake_.login_item.changes(), (std::vector<bool>{false, true}));

  fake_.login_item.set_outside(false);  // the entry removed by hand
  bar().open_menu();
  EXPECT_EQ(shown(), OFF);
  bar().click(login_switch());  // turns on what is really off
  EXPECT_EQ(fake_.login_item.changes().back(), true);
  EXPECT_EQ(shown(), ON);
}

TEST_F(LoginSwitchTest, ARefusalLeavesTheSwitchAsTheSystemHasItAndSaysSo) {
  start();
  fake_.login_item.refuse(true);
  bar().click(login_switch());
  EXPECT_EQ(shown(), OFF);
  EXPECT_EQ(status(), "⚠️ 無法開啟登入時啟動");
  EXPECT_TRUE(fake_.login_item.changes().empty());
}

TEST_F(LoginSwitchTest, ADesktopWithoutLoginItemsHasNoSwitch) {
  desktop_ = std::make_unique<Desktop>(fake_.desktop());
  desktop_->login_item = nullptr;
  app_ = std::make_unique<OrlavoApp>(*desktop_);
  for (const std::string& title : bar().menu_titles()) EXPECT_EQ(title.find("登入時啟動"), std::string::npos);
}

}  // namespace
}  // namespace orlavo
