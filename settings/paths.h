#pragma once
// Where Orlavo keeps its files. The paths are fixed once at start-up from HOME
// (else the account's home directory) and TMPDIR, and read everywhere else.
#include <filesystem>

namespace orlavo {

struct Paths {
  std::filesystem::path CONFIG_DIR;     // ~/.orlavo
  std::filesystem::path CONFIG_FILE;    // config.json
  std::filesystem::path DICT_FILE;      // dictionary.json
  std::filesystem::path GROQ_KEY_FILE;  // groq_key.txt
  std::filesystem::path DEBUG_LOG;      // debug.log
  std::filesystem::path LOCK_FILE;      // $TMPDIR/orlavo.lock
};

// Reads HOME and TMPDIR and fixes the paths. Called once by the program entry;
// tests call it again after pointing HOME and TMPDIR at a temporary tree.
void fix_paths();

// The paths fixed by the last fix_paths().
const Paths& paths();

// Creates the data directory when it is missing (its parent must exist).
void ensure_config_dir();

}  // namespace orlavo
