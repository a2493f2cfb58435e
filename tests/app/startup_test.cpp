#include "app/startup.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_desktop.h"

namespace orlavo {
namespace {

TEST(CheckAccessibility, TrustedGoesOnWithoutShowingAnything) {
  fake::FakeDesktop fake;
  EXPECT_TRUE(check_accessibility(fake.accessibility, fake.status_bar));
  EXPECT_EQ(fake.accessibility.calls, (std::vector<std::string>{"is_trusted"}));
  EXPECT_TRUE(fake.status_bar.alerts_shown().empty());
}

TEST(CheckAccessibility, UntrustedPromptsExplainsOpensTheSettingsAndStops) {
  fake::FakeDesktop fake;
  fake.accessibility.trusted = false;
  EXPECT_FALSE(check_accessibility(fake.accessibility, fake.status_bar));
  EXPECT_EQ(fake.accessibility.calls, (std::vector<std::string>{"is_trusted", "prompt", "open"}));
  ASSERT_EQ(fake.status_bar.alerts_shown().size(), 1u);
  const fake::AlertShown alert = fake.status_bar.alerts_shown()[0];
  EXPECT_EQ(alert.title, "Orlavo 需要輔助使用權限");
  EXPECT_EQ(alert.ok_label, "開啟系統設定");
  EXPECT_EQ(alert.message.rfind("請前往：\n系統設定 → 隱私權與安全性 → 輔助使用\n\n", 0), 0u);
  const std::string last_line = "\n授權後請重新啟動 Orlavo。";
  EXPECT_EQ(alert.message.substr(alert.message.size() - last_line.size()), last_line);
  EXPECT_EQ(std::count(alert.message.begin(), alert.message.end(), '\n'), 4) << "five lines";
}

TEST(CheckAccessibility, ACheckThatFailsCountsAsTrusted) {
  fake::FakeDesktop fake;
  fake.accessibility.trusted = false;
  fake.accessibility.check_fails = true;
  EXPECT_TRUE(check_accessibility(fake.accessibility, fake.status_bar));
  EXPECT_TRUE(fake.status_bar.alerts_shown().empty());
}

}  // namespace
}  // namespace orlavo
