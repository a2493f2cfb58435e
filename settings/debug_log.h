#pragma once
// debug.log: English diagnostic text, only ever appended.
#include <string>
#include <string_view>

namespace orlavo {

// Appends the whole text in one write on a descriptor opened for appending and
// closed again. Creates the file, never the directory. Returns whether the
// whole text was written. Never throws: the log is diagnostics, and a log that
// cannot be written must never cost the user a recording or a dictation.
bool append_debug_log(std::string_view text) noexcept;

// "HH:MM:SS", local time of day now.
std::string log_time();

// "[HH:MM:SS] " followed by the text: the stamped form most log lines take.
std::string stamped(std::string_view text);

}  // namespace orlavo
