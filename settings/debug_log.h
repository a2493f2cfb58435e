#pragma once
// debug.log: English diagnostic text, only ever appended.
#include <string>
#include <string_view>

namespace orlavo {

// Appends the whole text in one write on a descriptor opened for appending and
// closed again. Creates the file, never the directory. Throws std::system_error.
void append_debug_log(std::string_view text);

// "HH:MM:SS", local time of day now.
std::string log_time();

// "[HH:MM:SS] " followed by the text: the stamped form most log lines take.
std::string stamped(std::string_view text);

}  // namespace orlavo
