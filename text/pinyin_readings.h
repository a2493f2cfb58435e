#pragma once
// The first toneless reading of every code point U+4E00..U+9FFF, as ICU's
// "Han-Latin; Latin-ASCII" transliterator gives it for the character alone.
// The table is made from ICU when the program is built (make_pinyin_readings),
// so the program has it from the start instead of building it on first use.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orlavo {

inline constexpr char32_t kFirstChinese = 0x4E00;
inline constexpr char32_t kLastChinese = 0x9FFF;

inline bool is_chinese_character(char32_t c) { return c >= kFirstChinese && c <= kLastChinese; }

// Every reading back to back, and where each code point's reading starts,
// with one more entry for the end of the last.
extern const char PINYIN_LETTERS[];
extern const std::uint32_t PINYIN_STARTS[];

// The reading of a Chinese character (is_chinese_character must hold).
inline std::string_view pinyin_reading(char32_t c) {
  const std::size_t i = c - kFirstChinese;
  return std::string_view(PINYIN_LETTERS + PINYIN_STARTS[i], PINYIN_STARTS[i + 1] - PINYIN_STARTS[i]);
}

}  // namespace orlavo
