#pragma once
// Code-point views of UTF-8 text: every length, position and cut of the text
// stages counts Unicode code points, never bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace orlavo {

// Decodes UTF-8; a byte that starts no well-formed sequence becomes U+FFFD.
std::u32string to_code_points(std::string_view utf8);

std::string to_utf8(std::u32string_view code_points);

// Number of code points; counts lead bytes, so it never fails.
std::size_t code_point_count(std::string_view utf8);

// Unicode simple case folding, one code point at a time (the length never changes).
std::u32string fold_case(std::u32string_view code_points);

}  // namespace orlavo
