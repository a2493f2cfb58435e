#pragma once
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace orlavo {

// Replaces the file's whole content: the bytes go to a new file in the same
// directory, which is flushed to disk and renamed over the old one, so a save
// that fails part-way leaves the previous content intact. The new file is
// created with `mode` from the start (masked by the umask when `apply_umask`).
// Throws std::system_error on failure.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                           mode_t mode = 0666, bool apply_umask = true);

// The steps of write_file_atomically, in the order they run.
enum class SaveStep { create, set_mode, write, flush, close, rename };

// For tests: makes `step` of every later write_file_atomically fail with
// `error` (a write fails after half of the bytes went out), as a full disk,
// a read-only file system or an I/O error would. Nothing makes it fail again.
void fail_save_step_for_testing(std::optional<SaveStep> step, int error = EIO);

// Reads a whole file; throws std::system_error when it cannot be opened or read.
std::string read_whole_file(const std::filesystem::path& path);

struct Backup {
  std::filesystem::path copy;  // empty when the copy failed
  bool made_now = false;       // false: an identical copy was there already
};

// Copies a file that could not be used to "<name>.unreadable-<n>" beside it,
// so nothing the user wrote is lost when the program later saves over it. A
// copy with the same content already there is used instead of a new one, so
// every start with the same broken file doesn't add another.
Backup back_up_beside(const std::filesystem::path& path);

}  // namespace orlavo
