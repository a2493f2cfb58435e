#pragma once
// White-space trimming shared by every subsystem that reads outside text
// (hotkey specs, transcripts, chat answers).
#include <string>
#include <string_view>

namespace orlavo {

// UTF-8 text without white space at either end: the Unicode White_Space
// property (ideographic and no-break spaces included) and the separators
// U+001C to U+001F. Ill-formed bytes count as text, never as white space.
std::string strip_white_space(std::string_view utf8);

}  // namespace orlavo
