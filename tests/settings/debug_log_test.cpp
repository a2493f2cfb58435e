#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "settings/debug_log.h"
#include "settings/paths.h"
#include "tests/support/temp_home.h"

namespace orlavo {
namespace {

class DebugLogTest : public testing::TempHomeTest {};

TEST_F(DebugLogTest, AppendsTextsWholeAndNeverCreatesTheDirectory) {
  EXPECT_FALSE(append_debug_log("no directory yet\n"));
  EXPECT_FALSE(std::filesystem::exists(temp_home.data_dir()));
  ensure_config_dir();
  EXPECT_TRUE(append_debug_log("first\n"));
  EXPECT_TRUE(append_debug_log("\nsecond, after an empty line\n"));
  EXPECT_EQ(testing::read_file(paths().DEBUG_LOG), "first\n\nsecond, after an empty line\n");
}

TEST_F(DebugLogTest, StampedLinesCarryTheTimeOfDay) {
  EXPECT_TRUE(std::regex_match(stamped("Recording started"),
                               std::regex(R"(\[\d\d:\d\d:\d\d\] Recording started)")));
}

TEST_F(DebugLogTest, ConcurrentAppendsAreNeverSplit) {
  ensure_config_dir();
  const std::string a(3000, 'a'), b(3000, 'b');
  std::thread first([&] { for (int i = 0; i < 200; ++i) append_debug_log(a + "\n"); });
  std::thread second([&] { for (int i = 0; i < 200; ++i) append_debug_log(b + "\n"); });
  first.join();
  second.join();
  std::istringstream log(testing::read_file(paths().DEBUG_LOG));
  int lines = 0;
  for (std::string line; std::getline(log, line); ++lines) EXPECT_TRUE(line == a || line == b);
  EXPECT_EQ(lines, 400);
}

}  // namespace
}  // namespace orlavo
