#include <gtest/gtest.h>

#include "base/unicode.h"

namespace orlavo {
namespace {

TEST(StripWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    const char* text;
    const char* stripped;
  } cases[] = {
      {"  word ", "word"},
      {"\u3000\t你 好\u00a0\n", "你 好"},
      {" \u2003 ", ""},
      {"", ""},
      {"[x]", "[x]"},
      {"\x1c" "f5\x1f", "f5"},
      {" \xff ", "\xff"},  // an ill-formed byte is text
  };
  for (const auto& c : cases) EXPECT_EQ(strip_white_space(c.text), c.stripped) << c.text;
}

TEST(CodePoints, CutsAndCountsCountCodePointsNotBytes) {
  struct Case {
    const char* text;
    std::size_t limit;
    const char* first;
    std::size_t count;
  } cases[] = {
      {"一二三四五", 3, "一二三", 5},
      {"ab一", 50, "ab一", 3},
      {"", 5, "", 0},
      {"a😀b", 2, "a😀", 3},
      {"\xff" "a", 1, "\xff", 2},  // an ill-formed byte is one code point
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_code_points(c.text, c.limit), c.first) << c.text;
    EXPECT_EQ(code_point_count(c.text), c.count) << c.text;
  }
}

TEST(CodePoints, IllFormedBytesDecodeToReplacementCharacters) {
  EXPECT_EQ(to_code_points("a\xff你"), U"a\uFFFD你");
  EXPECT_EQ(to_utf8(U"a你😀"), "a你😀");
  EXPECT_TRUE(is_one_code_point("你"));
  EXPECT_FALSE(is_one_code_point("你好"));
  EXPECT_FALSE(is_one_code_point("\xe4\xbd"));  // a cut sequence
  EXPECT_FALSE(is_one_code_point(""));
}

TEST(CaseMapping, MapsWholeTextsIndependentOfLocale) {
  EXPECT_EQ(lower_case("Right_OPTION"), "right_option");
  EXPECT_EQ(upper_case("f5+a"), "F5+A");
  EXPECT_EQ(lower_case("ÄÖ İ"), "äö i̇");  // root locale: no Turkish dotless i
  EXPECT_EQ(upper_case("straße"), "STRASSE");
  EXPECT_EQ(to_utf8(fold_case(U"ẞA")), "ßa");
}

}  // namespace
}  // namespace orlavo
