#include "settings/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace orlavo {
namespace {

bool is_blank(UChar32 c) { return c >= 0 && (u_isUWhiteSpace(c) || (c >= 0x1c && c <= 0x1f)); }

}  // namespace

std::string strip_white_space(std::string_view utf8) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (!is_blank(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, begin, previous, c);
    if (!is_blank(c)) break;
    end = previous;
  }
  return std::string(utf8.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

}  // namespace orlavo
