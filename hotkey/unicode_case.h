#pragma once
// The few Unicode text operations the hotkey grammar and its display need.
// Texts are UTF-8.
#include <string>
#include <string_view>

namespace orlavo::hotkey_text {

std::string lower(std::string_view text);
std::string upper(std::string_view text);
// Whether the text is exactly one Unicode code point.
bool is_one_code_point(std::string_view text);

}  // namespace orlavo::hotkey_text
