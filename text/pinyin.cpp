#include "text/pinyin.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "text/pinyin_readings.h"
#include "base/unicode.h"

namespace orlavo {

// Two names dictated often: the founder of TSMC and Taiwan's largest telecom.
// Besides each name's own reading, the near readings a recogniser confuses: a
// flat initial for a retroflex one, -ng for -n, another vowel, and one key
// ("muo" is no syllable) that no window can produce.
const std::array<PinyinEntry, 8> PINYIN_DICT = {{
    {"zhangzhongmou", "張忠謀"},
    {"zangzhongmou", "張忠謀"},
    {"zhangzongmou", "張忠謀"},
    {"zhangzhongmao", "張忠謀"},
    {"zhangzhongmuo", "張忠謀"},
    {"zhonghuadianxin", "中華電信"},
    {"zhonghuadianxing", "中華電信"},
    {"zonghuadianxin", "中華電信"},
}};

namespace {

std::string key_of(std::u32string_view window) {
  std::string key;
  for (char32_t c : window) key += pinyin_reading(c);
  return key;
}

struct Target {
  std::string_view key;
  std::u32string characters;
};

// The targets with as many characters as a window of `length`: a key has one
// syllable per character, so it can only stand for a window of that length.
std::vector<Target> targets_of_length(size_t length) {
  std::vector<Target> targets;
  for (const PinyinEntry& entry : PINYIN_DICT) {
    std::u32string characters = to_code_points(entry.target);
    if (characters.size() == length) targets.push_back({entry.key, std::move(characters)});
  }
  return targets;
}

bool all_chinese(std::u32string_view window) {
  for (char32_t c : window)
    if (!is_chinese_character(c)) return false;
  return true;
}

// One pass with one window length over the text as the earlier passes left it.
// Sets `replaced` as soon as a window is replaced.
void replace_sound_alikes(std::u32string& text, size_t length, bool& replaced) {
  const std::vector<Target> targets = targets_of_length(length);
  if (targets.empty()) return;
  size_t i = 0;
  while (text.size() >= length && i <= text.size() - length) {
    std::u32string_view window = std::u32string_view(text).substr(i, length);
    if (!all_chinese(window)) {
      ++i;
      continue;
    }
    const std::string key = key_of(window);
    const Target* match = nullptr;
    for (const Target& target : targets)
      if (target.key == key) match = &target;
    if (match && match->characters != window) {
      text.replace(i, length, match->characters);
      i += match->characters.size();  // the inserted name is not read again by this length
      replaced = true;
    } else {
      ++i;
    }
  }
}

}  // namespace

std::string to_pinyin(std::string_view window) {
  std::u32string characters = to_code_points(window);
  for (char32_t c : characters)
    if (!is_chinese_character(c)) throw std::invalid_argument("not a window of Chinese characters");
  return key_of(characters);
}

std::string apply_pinyin_fix(std::string_view text) {
  std::u32string current;
  bool replaced = false;
  try {
    current = to_code_points(text);
    for (size_t length : {4, 3, 2, 5, 6}) replace_sound_alikes(current, length, replaced);
    return replaced ? to_utf8(current) : std::string(text);
  } catch (...) {
    // Whatever was replaced before the failure stays replaced.
    try {
      return replaced ? to_utf8(current) : std::string(text);
    } catch (...) {
      return std::string(text);
    }
  }
}

}  // namespace orlavo
