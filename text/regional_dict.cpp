#include "text/regional_dict.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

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

std::string apply_regional_dict(std::string_view text) {
  try {
    const std::filesystem::path file = TW_DICT_FILE();
    std::error_code ec;
    if (file.empty() || !std::filesystem::exists(file, ec)) return std::string(text);

    ordered_json parsed = parse_json_text(read_whole_file(file));
    if (!parsed.is_object()) return std::string(text);
    Dictionary regional;
    for (auto& [key, value] : parsed.items()) {
      if (key.starts_with('_')) continue;
      if (!value.is_string()) return std::string(text);
      regional[key] = value.get<std::string>();
    }
    return apply_dict(text, regional);
  } catch (...) {
    return std::string(text);
  }
}

}  // namespace orlavo
