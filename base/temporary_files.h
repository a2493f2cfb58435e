#pragma once
// Temporary files that hold the user's data (a recording on its way to the
// speech service), listed while they exist. Whoever makes one removes it when
// done; the list is for the ways out that skip that (quitting in the middle of
// a dictation ends the process without unwinding its thread), so that none of
// these files outlives the program.
#include <filesystem>

namespace orlavo {

// Lists `path` (it need not exist yet). Thread-safe.
void track_temporary_file(const std::filesystem::path& path);

// Removes `path` from the disk and from the list; failures are ignored.
void remove_temporary_file(const std::filesystem::path& path);

// Removes every listed file; for the end of the process.
void remove_all_temporary_files();

}  // namespace orlavo
