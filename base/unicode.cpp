#include "base/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace orlavo {
namespace {

const uint8_t* bytes_of(std::string_view utf8) { return reinterpret_cast<const uint8_t*>(utf8.data()); }
int32_t length_of(std::string_view utf8) { return static_cast<int32_t>(utf8.size()); }

bool is_blank(UChar32 c) { return c >= 0 && (u_isUWhiteSpace(c) || (c >= 0x1c && c <= 0x1f)); }

bool is_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// Most texts whose case changes here (hotkey specs, key names) are ASCII,
// so that case skips ICU.
std::string change_case(std::string_view text, bool to_upper) {
  if (!is_ascii(text)) {
    icu::UnicodeString wide = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), length_of(text)));
    std::string out;
    (to_upper ? wide.toUpper(icu::Locale::getRoot()) : wide.toLower(icu::Locale::getRoot())).toUTF8String(out);
    return out;
  }
  const char from = to_upper ? 'a' : 'A';
  const char to = to_upper ? 'A' : 'a';
  std::string out(text);
  for (char& c : out)
    if (c >= from && c <= from + 25) c = static_cast<char>(c - from + to);
  return out;
}

}  // namespace

bool is_letter_or_digit(char32_t c) { return u_isalnum(static_cast<UChar32>(c)); }
bool is_white_space(char32_t c) { return is_blank(static_cast<UChar32>(c)); }
bool is_punctuation(char32_t c) { return u_ispunct(static_cast<UChar32>(c)); }

bool is_han(char32_t c) {
  UErrorCode status = U_ZERO_ERROR;
  return uscript_getScript(static_cast<UChar32>(c), &status) == USCRIPT_HAN && U_SUCCESS(status) &&
         u_isalpha(static_cast<UChar32>(c));
}

std::u32string to_code_points(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  const auto* bytes = bytes_of(utf8);
  const int32_t length = length_of(utf8);
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string to_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size() * 3);
  for (char32_t c : code_points) {
    uint8_t buffer[U8_MAX_LENGTH];
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(buffer, n, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
    if (error) {
      out += "\xEF\xBF\xBD";  // U+FFFD for a surrogate or out-of-range value
      continue;
    }
    out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
  }
  return out;
}

std::size_t code_point_count(std::string_view utf8) {
  std::size_t count = 0;
  for (unsigned char byte : utf8)
    if ((byte & 0xC0) != 0x80) ++count;
  return count;
}

std::string first_code_points(std::string_view utf8, std::size_t count) {
  const auto* bytes = bytes_of(utf8);
  const int32_t length = length_of(utf8);
  int32_t at = 0;
  for (std::size_t taken = 0; at < length && taken < count; ++taken) U8_FWD_1(bytes, at, length);
  return std::string(utf8.substr(0, static_cast<size_t>(at)));
}

bool is_one_code_point(std::string_view utf8) {
  const int32_t length = length_of(utf8);
  if (length == 0) return false;
  int32_t next = 0;
  UChar32 c;
  U8_NEXT(bytes_of(utf8), next, length, c);
  return c >= 0 && next == length;
}

std::string strip_white_space(std::string_view utf8) {
  const auto* bytes = bytes_of(utf8);
  const int32_t length = length_of(utf8);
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

std::u32string fold_case(std::u32string_view code_points) {
  std::u32string out(code_points);
  for (char32_t& c : out) c = static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
  return out;
}

std::string lower_case(std::string_view utf8) { return change_case(utf8, false); }
std::string upper_case(std::string_view utf8) { return change_case(utf8, true); }

}  // namespace orlavo
