#pragma once
// The first toneless reading of every code point U+4E00..U+9FFF, taken once
// from ICU's "Han-Latin; Latin-ASCII" transliterator, which is far too slow to
// ask per window.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orlavo {

inline constexpr char32_t kFirstChinese = 0x4E00;
inline constexpr char32_t kLastChinese = 0x9FFF;

inline bool is_chinese_character(char32_t c) { return c >= kFirstChinese && c <= kLastChinese; }

class PinyinReadings {
 public:
  // Asks the transliterator for every code point; throws std::runtime_error
  // when the transliterator cannot be created.
  static std::unique_ptr<PinyinReadings> build();

  // The reading of a Chinese character (is_chinese_character must hold).
  std::string_view of(char32_t c) const {
    const size_t i = c - kFirstChinese;
    return std::string_view(letters_).substr(starts_[i], starts_[i + 1] - starts_[i]);
  }

 private:
  std::string letters_;         // every reading, back to back
  std::vector<uint32_t> starts_;  // where each code point's reading starts; one extra at the end
};

// The table shared by every caller, built on first use; nullptr when the
// transliterator is unavailable.
const PinyinReadings* shared_pinyin_readings();

}  // namespace orlavo
