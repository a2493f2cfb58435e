#pragma once
// Full-width punctuation in Chinese text.
#include <string>
#include <string_view>

namespace orlavo {

// The ASCII marks , . ? ! : ; ( ) of Chinese sentences in their full-width
// forms ，。？！：；（）, where Whisper often writes the half-width ones.
// Marks of Latin text, numbers, file names and addresses stay as they are:
// - , ? ! : ; change when the character before them or the one after them
//   is Chinese, looking past neighbouring marks (and spaces after them:
//   "3.5, 見"); the spaces that follow a changed mark go.
// - . changes only where it ends a Chinese sentence: a Chinese character
//   before it and no Latin letter or digit directly after it (3.5, e.g.,
//   報告.pdf stay); a run of several stops is an ellipsis and stays.
// - A pair of parentheses changes together, when it encloses Chinese or
//   follows a Chinese character; a parenthesis without its partner changes
//   like the comma.
std::string fullwidth_punctuation(std::string_view text);

}  // namespace orlavo
