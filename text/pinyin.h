#pragma once
// Homophone correction by sound: windows of Chinese characters whose toneless
// pinyin is listed in PINYIN_DICT are replaced by the listed name.
#include <array>
#include <string>
#include <string_view>

namespace orlavo {

struct PinyinEntry {
  std::string_view key;     // toneless pinyin, one syllable per character, run together
  std::string_view target;  // the name that replaces a window with this reading
};

extern const std::array<PinyinEntry, 8> PINYIN_DICT;

// The window's key: the first toneless reading of each character, joined with
// no separator. Throws std::invalid_argument for a character outside
// U+4E00..U+9FFF.
std::string to_pinyin(std::string_view window);

// Scans windows of 4, 3, 2, 5 and 6 characters from U+4E00..U+9FFF and
// replaces each whose key names a different target. Never throws: a failure
// gives back the text as corrected so far.
std::string apply_pinyin_fix(std::string_view text);

}  // namespace orlavo
