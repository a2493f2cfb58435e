#include <gtest/gtest.h>

#include "settings/paths.h"
#include "tests/support/temp_home.h"
#include "text/traditional.h"

namespace orlavo {
namespace {

using testing::read_file;

struct Converted {
  const char* text;
  const char* s2tw;
  const char* s2twp;
  const char* s2t;
};

TEST(ToTraditional, EachConversionWithTheDistributionData) {
  const Converted cases[] = {
      {"简体中文转换，发送了一条信息", "簡體中文轉換，發送了一條信息", "簡體中文轉換，傳送了一條資訊",
       "簡體中文轉換，發送了一條信息"},
      // Already Traditional: s2t rewrites it into forms a Taiwan reader takes for wrong.
      {"我們去吃飯吧，吃完再說。才不是呢。", "我們去吃飯吧，吃完再說。才不是呢。", "我們去吃飯吧，吃完再說。才不是呢。",
       "我們去喫飯吧，喫完再說。纔不是呢。"},
      {"里面着重说明了文件", "裡面著重說明了文件", "裡面著重說明了檔案", "裏面着重說明了文件"},
      {"繁體中文不變 with Latin 123", "繁體中文不變 with Latin 123", "繁體中文不變 with Latin 123",
       "繁體中文不變 with Latin 123"},
      {"", "", "", ""},
  };
  for (const Converted& c : cases) {
    EXPECT_EQ(to_traditional(c.text, Conversion::s2tw), c.s2tw) << c.text;
    EXPECT_EQ(to_traditional(c.text, Conversion::s2twp), c.s2twp) << c.text;
    EXPECT_EQ(to_traditional(c.text, Conversion::s2t), c.s2t) << c.text;
  }
}

TEST(ToTraditional, KeptWordsPassAsTheyAreAndTheTextAroundThemIsConverted) {
  EXPECT_EQ(to_traditional("游標", Conversion::s2twp), "遊標") << "what keeping prevents";
  EXPECT_EQ(to_traditional("把游標移到連接埠", Conversion::s2twp, {"游標", "連接埠"}), "把游標移到連接埠");
  EXPECT_EQ(to_traditional("游標里面的文件", Conversion::s2twp, {"游標"}), "游標裡面的檔案");
  EXPECT_EQ(to_traditional("连接埠和连接", Conversion::s2twp, {"連接", "連接埠"}), "連線埠和連線")
      << "only the words as they are written";
  EXPECT_EQ(to_traditional("游標游標", Conversion::s2tw, {"游", "游標"}), "游標游標") << "the longest word wins";
}

TEST(Conversions, NamesAsConfigJsonWritesThem) {
  for (Conversion conversion : {Conversion::s2tw, Conversion::s2twp, Conversion::s2t})
    EXPECT_EQ(conversion_named(conversion_name(conversion)), conversion);
  EXPECT_EQ(conversion_name(DEFAULT_CONVERSION), "s2tw");
  for (const char* other : {"", "S2TW", "s2hk", "s2tw.json", "t2s"}) EXPECT_FALSE(conversion_named(other)) << other;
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
