#pragma once
// The user dictionary in dictionary.json.
#include <string>

#include "text/dictionary.h"

namespace orlavo {

// What load_dict found. When dictionary.json could not be used as it stands,
// `status` (for the status line) and `log` (a whole diagnostic log text) say
// so; both are empty when all went well.
struct LoadedDict {
  Dictionary dictionary;
  std::string status;
  std::string log;

  bool has_problem() const { return !status.empty(); }
};

// Reads dictionary.json; writes DEFAULT_DICT there when the file is missing.
// Never throws. A file that cannot be read, is not JSON or not an object is
// copied aside and left in place, and the program runs with an empty
// dictionary; from an object with values that are not strings, the string
// entries are kept and the file is copied aside too, so a later save loses
// nothing the user wrote.
LoadedDict load_dict();

// Replaces dictionary.json by the map, atomically. Throws on failure.
void save_dict(const Dictionary& dictionary);

}  // namespace orlavo
