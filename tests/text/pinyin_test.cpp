#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "text/pinyin.h"
#include "text/pinyin_readings.h"
#include "text/pinyin_source.h"

namespace orlavo {
namespace {

TEST(ToPinyin, JoinsTheFirstToneLessReadingOfEachCharacter) {
  EXPECT_EQ(to_pinyin("張忠謀"), "zhangzhongmou");
  EXPECT_EQ(to_pinyin("张忠谋"), "zhangzhongmou") << "Simplified and Traditional forms read alike";
  EXPECT_EQ(to_pinyin("中華電信"), "zhonghuadianxin");
  EXPECT_EQ(to_pinyin("綠"), "lu") << "u-umlaut is written as a plain u";
  EXPECT_THROW(to_pinyin("張a"), std::invalid_argument);
}

// The table the build made is exactly what ICU reads for each character now.
TEST(PinyinReadings, BuiltInTableIsIcusReadingOfEveryCharacter) {
  const std::vector<std::string> from_icu = pinyin_readings_from_icu();
  ASSERT_EQ(from_icu.size(), size_t{kLastChinese - kFirstChinese + 1});
  size_t differing = 0;
  for (char32_t c = kFirstChinese; c <= kLastChinese; ++c) {
    if (pinyin_reading(c) != from_icu[c - kFirstChinese] && ++differing <= 5)
      ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(c) << ": table \"" << pinyin_reading(c)
                    << "\", ICU \"" << from_icu[c - kFirstChinese] << "\"";
  }
  EXPECT_EQ(differing, 0u);
}

TEST(PinyinDict, HoldsTwoTargetsWithKeysThatWindowsCanProduceButOne) {
  std::set<std::string_view> targets;
  for (const PinyinEntry& entry : PINYIN_DICT) targets.insert(entry.target);
  EXPECT_EQ(targets, (std::set<std::string_view>{"張忠謀", "中華電信"}));

  // One sounding window for every key but the one that is no valid reading.
  const std::vector<std::pair<const char*, const char*>> windows = {
      {"張忠謀", "zhangzhongmou"}, {"臧忠謀", "zangzhongmou"},     {"張宗謀", "zhangzongmou"},
      {"張忠貿", "zhangzhongmao"}, {"中華電信", "zhonghuadianxin"}, {"中華電星", "zhonghuadianxing"},
      {"宗華電信", "zonghuadianxin"}};
  std::set<std::string_view> produced;
  for (auto [window, key] : windows) {
    EXPECT_EQ(to_pinyin(window), key);
    produced.insert(key);
  }
  int unproducible = 0;
  for (const PinyinEntry& entry : PINYIN_DICT)
    if (!produced.count(entry.key)) ++unproducible;
  EXPECT_EQ(unproducible, 1);
}

struct Case {
  const char* behaviour;
  std::string text;
  std::string expected;
};

const Case kCases[] = {
    {"a near reading at the start of a run", "臧忠謀說的對", "張忠謀說的對"},
    {"a near reading in the middle", "我昨天見到張宗謀先生", "我昨天見到張忠謀先生"},
    {"a near reading at the very end", "創辦人是張忠貿", "創辦人是張忠謀"},
    {"the same homophone twice in a row", "臧忠謀臧忠謀", "張忠謀張忠謀"},
    {"the four-character name", "我用中華電星的網路", "我用中華電信的網路"},
    {"a flat initial in the four-character name", "宗華電信", "中華電信"},
    {"Simplified characters with the target's reading", "张忠谋和中华电信", "張忠謀和中華電信"},
    {"a window already written as its target stays", "張忠謀與中華電信", "張忠謀與中華電信"},
    {"punctuation breaks the window", "臧忠，謀", "臧忠，謀"},
    {"a space breaks the window", "臧 忠謀", "臧 忠謀"},
    {"a Latin letter breaks the window", "臧a忠謀", "臧a忠謀"},
    {"an Extension A character breaks the window", "臧忠\u3400謀", "臧忠\u3400謀"},
    {"a compatibility ideograph breaks the window", "中\uFAB4電信", "中\uFAB4電信"},
    {"a text shorter than every window", "臧", "臧"},
    {"a text without Chinese characters", "Morris Chang, CHT", "Morris Chang, CHT"},
    {"the empty text", "", ""},
    {"five characters that read as the four-syllable key are no window of four",
     "中虎啊電信", "中虎啊電信"},
};

TEST(ApplyPinyinFix, ReplacesWindowsThatSoundLikeAName) {
  for (const Case& c : kCases) EXPECT_EQ(apply_pinyin_fix(c.text), c.expected) << c.behaviour;
}

TEST(ApplyPinyinFix, TextWithoutAMatchComesBackByteForByte) {
  const std::string not_utf8 = "中文\xff\xfe";
  EXPECT_EQ(apply_pinyin_fix(not_utf8), not_utf8);
}

TEST(ApplyPinyinFix, ConcurrentFirstCallersAllGetTheTable) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(4);
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&results, i] { results[i] = apply_pinyin_fix("這是臧忠謀"); });
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, "這是張忠謀");
}

}  // namespace
}  // namespace orlavo
