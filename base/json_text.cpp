#include "base/json_text.h"

namespace orlavo {

std::string to_json_text(const ordered_json& value) {
  // nlohmann's pretty form is exactly the form above; invalid UTF-8 (which no
  // parsed file can hold) is replaced rather than failing a save.
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

ordered_json parse_json_text(std::string_view text) { return ordered_json::parse(text); }

}  // namespace orlavo
