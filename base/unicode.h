#pragma once
// The Unicode text operations every subsystem shares. Texts are UTF-8; every
// length, position and cut counts code points, never bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace orlavo {

// Decodes UTF-8; a byte that starts no well-formed sequence becomes U+FFFD.
std::u32string to_code_points(std::string_view utf8);

std::string to_utf8(std::u32string_view code_points);

// Number of code points; counts lead bytes, so it never fails.
std::size_t code_point_count(std::string_view utf8);

// The first `count` code points of the text (the whole text when shorter);
// never cuts a multi-byte sequence in two.
std::string first_code_points(std::string_view utf8, std::size_t count);

// Whether the text is exactly one well-formed code point.
bool is_one_code_point(std::string_view utf8);

// The text without white space at either end: the Unicode White_Space
// property (ideographic and no-break spaces included) and the separators
// U+001C to U+001F. Ill-formed bytes count as text, never as white space.
std::string strip_white_space(std::string_view utf8);

// Character classes of single code points, by their Unicode properties.
bool is_letter_or_digit(char32_t c);  // any script's letters and digits
bool is_white_space(char32_t c);      // as strip_white_space counts it
bool is_punctuation(char32_t c);      // the general categories P*
bool is_han(char32_t c);              // a Chinese character (the Han script)

// Unicode simple case folding, one code point at a time (the length never changes).
std::u32string fold_case(std::u32string_view code_points);

// Full lower and upper case mapping, independent of the user's locale.
std::string lower_case(std::string_view utf8);
std::string upper_case(std::string_view utf8);

}  // namespace orlavo
