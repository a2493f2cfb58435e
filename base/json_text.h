#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace orlavo {

using ordered_json = nlohmann::ordered_json;

// The written form of Orlavo's JSON files: members in order, two spaces per
// level, "{}" and "[]" when empty, ": " between key and value, non-ASCII as
// UTF-8, only '"', '\' and control characters escaped, no line end at the end.
std::string to_json_text(const ordered_json& value);

// Parses JSON text; throws nlohmann::json::exception when it is not JSON.
ordered_json parse_json_text(std::string_view text);

}  // namespace orlavo
