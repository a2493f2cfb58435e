#include "hotkey/unicode_case.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace orlavo::hotkey_text {
namespace {

bool is_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// Besides White_Space, the information separators U+001C..U+001F count as
// blanks, as they do for most scripting languages' strip().
// Hotkey specs are nearly always ASCII, so that case skips ICU.
std::string change_case(std::string_view text, bool to_upper) {
  if (!is_ascii(text)) {
    icu::UnicodeString wide = from_utf8(text);
    return to_utf8(to_upper ? wide.toUpper(icu::Locale::getRoot()) : wide.toLower(icu::Locale::getRoot()));
  }
  const char from = to_upper ? 'a' : 'A';
  const char to = to_upper ? 'A' : 'a';
  std::string out(text);
  for (char& c : out)
    if (c >= from && c <= from + 25) c = static_cast<char>(c - from + to);
  return out;
}

}  // namespace

std::string lower(std::string_view text) { return change_case(text, false); }
std::string upper(std::string_view text) { return change_case(text, true); }

bool is_one_code_point(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  if (length == 0) return false;
  int32_t next = 0;
  UChar32 c;
  U8_NEXT(bytes, next, length, c);
  return c >= 0 && next == length;
}

}  // namespace orlavo::hotkey_text
