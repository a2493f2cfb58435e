#pragma once
#include <string_view>

namespace orlavo {

// Appends "[HH:MM:SS] text" to debug.log. A log that cannot be written must
// not take the caller down with it, so failures are swallowed here.
void log_line(std::string_view text) noexcept;

}  // namespace orlavo
