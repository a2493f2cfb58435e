#pragma once
// Where Orlavo keeps its files. The paths are fixed once at start-up from HOME
// (else the account's home directory), TMPDIR and XDG_RUNTIME_DIR, and read
// everywhere else.
#include <sys/types.h>

#include <filesystem>

namespace orlavo {

struct Paths {
  std::filesystem::path CONFIG_DIR;     // ~/.orlavo
  std::filesystem::path CONFIG_FILE;    // config.json
  std::filesystem::path DICT_FILE;      // dictionary.json
  std::filesystem::path GROQ_KEY_FILE;  // groq_key.txt
  std::filesystem::path SERVICE_KEY_FILE;  // service_key.txt: a chosen speech service's own key
  std::filesystem::path DEBUG_LOG;      // debug.log
  std::filesystem::path LOCK_FILE;      // $TMPDIR/orlavo.lock; see LockFolder
};

// Where the single-instance lock goes while TMPDIR is unset. The lock must be
// per user: a lock that one account holds, or left behind, must not keep
// another account's Orlavo from starting. Each executable passes the answer
// of the system it is built for.
enum class LockFolder {
  // /tmp/orlavo.lock: for systems that give every account a TMPDIR of its own
  // in its session, so /tmp is only reached by processes started outside one.
  system_temporary,
  // $XDG_RUNTIME_DIR/orlavo.lock (a directory only its user can enter), else
  // /tmp/orlavo-<uid>.lock: for systems whose sessions leave TMPDIR unset.
  per_user_runtime,
};

// Reads HOME, TMPDIR and XDG_RUNTIME_DIR and fixes the paths. Called once by
// the program entry; tests call it again after pointing HOME and TMPDIR at a
// temporary tree.
void fix_paths(LockFolder lock_folder = LockFolder::system_temporary);

// The paths fixed by the last fix_paths().
const Paths& paths();

// The data directory holds transcripts (debug.log) and the API key: it and
// every file in it are for the owner only, whatever the umask.
inline constexpr mode_t DATA_DIR_MODE = 0700;
inline constexpr mode_t DATA_FILE_MODE = 0600;

// Creates the data directory when it is missing (its parent must exist),
// with DATA_DIR_MODE.
void ensure_config_dir();

// Takes the data directory and the regular files in it (never what a
// symbolic link points at) down to DATA_DIR_MODE and DATA_FILE_MODE, where
// an older version, the user or a copy left them wider; their contents stay
// as they are. Called once at start. Never throws: what cannot be changed
// stays as it is.
void make_data_dir_private() noexcept;

}  // namespace orlavo
