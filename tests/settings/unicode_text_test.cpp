#include <gtest/gtest.h>

#include "settings/unicode_text.h"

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

}  // namespace
}  // namespace orlavo
