#include <gtest/gtest.h>

#include "settings/paths.h"
#include "tests/support/temp_home.h"
#include "text/traditional.h"

namespace orlavo {
namespace {

using testing::read_file;

TEST(ToTraditional, ConvertsSimplifiedChineseWithTheDistributionData) {
  EXPECT_EQ(to_traditional("简体中文转换，发送了一条信息"), "簡體中文轉換，發送了一條信息");
  EXPECT_EQ(to_traditional("繁體中文不變 with Latin 123"), "繁體中文不變 with Latin 123");
  EXPECT_EQ(to_traditional(""), "");
}

class ChineseConverterTest : public testing::TempHomeTest {};

TEST_F(ChineseConverterTest, AConfigurationThatCannotLoadLeavesTextUnchangedAndIsLoggedOnce) {
  ensure_config_dir();
  ChineseConverter broken((temp_home.home() / "missing.json").string());
  EXPECT_EQ(broken.convert("简体"), "简体");
  EXPECT_EQ(broken.convert("发送"), "发送");
  const std::string log = read_file(paths().DEBUG_LOG);
  EXPECT_NE(log.find("could not be loaded"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

}  // namespace
}  // namespace orlavo
