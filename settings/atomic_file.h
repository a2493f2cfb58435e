#pragma once
#include <filesystem>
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

// Reads a whole file; throws std::system_error when it cannot be opened or read.
std::string read_whole_file(const std::filesystem::path& path);

// Copies a file that could not be used to "<name>.unreadable-<n>" beside it,
// so nothing the user wrote is lost when the program later saves over it.
// Returns the copy's path, or an empty path when the copy failed.
std::filesystem::path back_up_beside(const std::filesystem::path& path);

}  // namespace orlavo
