#include "text/regional_dict.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#include "base/atomic_file.h"
#include "base/json_text.h"
#include "text/dictionary.h"

namespace orlavo {
namespace {

std::mutex program_dir_mutex;
std::filesystem::path program_dir;

bool is_executable_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// The file execvp ran for a bare command name: the first match along PATH.
std::filesystem::path find_on_path(std::string_view name) {
  const char* path_variable = std::getenv("PATH");
  std::string_view search = path_variable ? path_variable : "";
  while (true) {
    size_t colon = search.find(':');
    std::string_view entry = search.substr(0, colon);
    std::filesystem::path candidate = std::filesystem::path(entry.empty() ? "." : entry) / name;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return {};
    search.remove_prefix(colon + 1);
  }
}

}  // namespace

void set_program_path(std::string_view argv0) {
  std::filesystem::path started(argv0);
  if (argv0.find('/') == std::string_view::npos) {
    if (auto found = find_on_path(argv0); !found.empty()) started = found;
  }
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(started, ec);
  std::lock_guard lock(program_dir_mutex);
  program_dir = ec ? std::filesystem::path() : absolute.parent_path();
}

std::filesystem::path TW_DICT_FILE() {
  std::lock_guard lock(program_dir_mutex);
  if (program_dir.empty()) return {};
  // In an application bundle the executable is in Contents/MacOS, which is
  // for code only; the bundle's data is in Contents/Resources beside it.
  if (program_dir.filename() == "MacOS" && program_dir.parent_path().filename() == "Contents")
    return program_dir.parent_path() / "Resources" / "tw_dictionary.json";
  return program_dir / "tw_dictionary.json";
}

namespace {

// The whole regional dictionary; none when the file is missing, unreadable or
// malformed. Never throws.
std::optional<Dictionary> load_regional_dict() {
  try {
    const std::filesystem::path file = TW_DICT_FILE();
    std::error_code ec;
    if (file.empty() || !std::filesystem::exists(file, ec)) return std::nullopt;

    ordered_json parsed = parse_json_text(read_whole_file(file));
    if (!parsed.is_object()) return std::nullopt;
    Dictionary regional;
    for (auto& [key, value] : parsed.items()) {
      if (key.starts_with('_')) continue;
      if (!value.is_string()) return std::nullopt;
      regional[key] = value.get<std::string>();
    }
    return regional;
  } catch (...) {
    return std::nullopt;
  }
}

// Non-overlapping occurrences of a word, counted from the left; 0 for an empty word.
std::size_t occurrences(std::string_view text, std::string_view word) {
  if (word.empty()) return 0;
  std::size_t count = 0;
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size())) ++count;
  return count;
}

}  // namespace

std::string apply_regional_dict(std::string_view text) { return apply_regional_dict_noting(text).text; }

RegionalCorrection apply_regional_dict_noting(std::string_view text) {
  RegionalCorrection corrected{std::string(text), {}};
  try {
    const std::optional<Dictionary> regional = load_regional_dict();
    if (!regional) return corrected;
    std::string result = apply_dict(text, *regional);
    std::vector<std::string> written;
    for (const auto& [key, value] : *regional)
      if (occurrences(result, value) > occurrences(text, value)) written.push_back(value);
    corrected = {std::move(result), std::move(written)};
  } catch (...) {
    // The whole dictionary or nothing: the text as it came.
  }
  return corrected;
}

}  // namespace orlavo
