#pragma once
// The pinyin readings straight from ICU: what the build turns into the
// program's table (make_pinyin_readings), and what a test holds that table to.
#include <string>
#include <vector>

namespace orlavo {

// Element i is the reading of U+4E00 + i, through U+9FFF: ICU's
// "Han-Latin; Latin-ASCII" transliteration of the character alone, so no
// phrase rule applies. Throws std::runtime_error when the transliterator
// cannot be created.
std::vector<std::string> pinyin_readings_from_icu();

}  // namespace orlavo
