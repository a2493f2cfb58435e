#pragma once
// Replacement dictionaries: an ordered map from a form the recogniser writes
// wrongly to the text that takes its place, and the replacement itself.
#include <string>
#include <string_view>

#include <nlohmann/ordered_map.hpp>

namespace orlavo {

// Insertion-ordered: a new key goes to the end, a new value for an existing key
// stays in place, erasing closes the gap. Look-up compares keys exactly.
using Dictionary = nlohmann::ordered_map<std::string, std::string>;

// The built-in user dictionary, written to dictionary.json when it is missing.
const Dictionary& DEFAULT_DICT();

// Replaces every key of the dictionary in the text, longest key first (keys of
// equal length in dictionary order). Matching ignores case by simple case
// folding, code point by code point; occurrences are taken left to right
// without overlap, and each value is inserted literally. A later key also
// matches text that an earlier key inserted. An empty key inserts its value
// before every character and at the end.
std::string apply_dict(std::string_view text, const Dictionary& dictionary);

}  // namespace orlavo
