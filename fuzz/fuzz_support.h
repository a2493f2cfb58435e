#pragma once
// Helpers shared by the fuzz targets: cutting one input into pieces, and a
// private data directory for the targets that read files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>  // mkdtemp on macOS
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "settings/api_key.h"
#include "settings/paths.h"

namespace orlavo::fuzz {

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at every NUL byte: "text\0key\0value" gives three pieces.
inline std::vector<std::string_view> pieces(std::string_view input) {
  std::vector<std::string_view> out;
  while (true) {
    size_t nul = input.find('\0');
    out.push_back(input.substr(0, nul));
    if (nul == std::string_view::npos) return out;
    input.remove_prefix(nul + 1);
  }
}

// A fresh HOME (and TMPDIR) under the system temporary directory, made once
// per process, with the paths fixed from it. The targets only ever write
// inside it.
inline const std::filesystem::path& private_home() {
  static const std::filesystem::path home = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "orlavo-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    std::filesystem::path dir = pattern;
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("TMPDIR", dir.c_str(), 1);
    ::unsetenv("GROQ_API_KEY");
    fix_paths();
    init_key_cache_from_environment();
    std::atexit([] { std::error_code ignored; std::filesystem::remove_all(paths().CONFIG_DIR.parent_path(), ignored); });
    return dir;
  }();
  return home;
}

// Empties the data directory, so backups of earlier inputs don't pile up.
inline void clear_data_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(paths().CONFIG_DIR, ignored);
  std::filesystem::create_directory(paths().CONFIG_DIR, ignored);
}

// A broken expectation: abort, so libFuzzer (or the replay driver) reports
// the input that caused it.
#define FUZZ_EXPECT(condition)                                                              \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: expectation failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)

}  // namespace orlavo::fuzz
