#include "platform/linux/desktop_entry.h"

#include <cstdlib>
#include <vector>

#include "base/atomic_file.h"

namespace orlavo {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::filesystem::path data_home() {
  const std::string set = environment("XDG_DATA_HOME");
  if (!set.empty()) return set;
  return std::filesystem::path(environment("HOME")) / ".local/share";
}

std::vector<std::filesystem::path> data_dirs() {
  std::vector<std::filesystem::path> dirs{data_home()};
  std::string list = environment("XDG_DATA_DIRS");
  if (list.empty()) list = "/usr/local/share:/usr/share";
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) dirs.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return dirs;
}

// Characters after which an Exec argument must be quoted.
bool needs_quotes(const std::string& path) {
  return path.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
}

}  // namespace

std::string exec_argument(const std::string& path) {
  std::string argument;
  if (needs_quotes(path)) {
    argument += '"';
    for (char c : path) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
      argument += c;
    }
    argument += '"';
  } else {
    argument = path;
  }
  // Then the escapes of a string value, and the field codes' percent sign.
  std::string value;
  for (char c : argument) {
    if (c == '\\') value += "\\\\";
    else if (c == '\n') value += "\\n";
    else if (c == '\t') value += "\\t";
    else if (c == '\r') value += "\\r";
    else if (c == '%') value += "%%";
    else value += c;
  }
  return value;
}

std::filesystem::path running_executable() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

std::optional<std::filesystem::path> find_desktop_file(const std::string& app_id) {
  for (const auto& dir : data_dirs()) {
    const auto file = dir / "applications" / (app_id + ".desktop");
    std::error_code ignored;
    if (std::filesystem::is_regular_file(file, ignored)) return file;
  }
  return std::nullopt;
}

std::string desktop_file_text(const std::filesystem::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Orlavo\n"
         "Comment=聽寫：說話後把文字貼進目前的視窗\n"
         "Exec=" + exec_argument(executable.string()) + "\n"
         "Icon=audio-input-microphone\n"
         "Terminal=false\n"
         "NoDisplay=true\n";
}

std::optional<std::filesystem::path> ensure_desktop_file(const std::string& app_id,
                                                         const std::filesystem::path& executable) {
  if (find_desktop_file(app_id)) return std::nullopt;
  const auto folder = data_home() / "applications";
  std::filesystem::create_directories(folder);
  const auto file = folder / (app_id + ".desktop");
  write_file_atomically(file, desktop_file_text(executable), 0644);
  return file;
}

}  // namespace orlavo
