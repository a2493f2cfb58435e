#include "platform/linux/xdg_autostart.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/atomic_file.h"

namespace orlavo {
namespace {

std::filesystem::path config_home() {
  const char* configured = std::getenv("XDG_CONFIG_HOME");
  // XDG base directories must be absolute paths; a relative XDG_CONFIG_HOME is ignored.
  if (configured && *configured == '/') return configured;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "") / ".config";
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The value of `key` in the entry's lines (spaces around "=" ignored); ""
// when absent.
std::string value_of(const std::string& entry, const std::string& key) {
  std::istringstream lines(entry);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos && trimmed(line.substr(0, equals)) == key)
      return trimmed(line.substr(equals + 1));
  }
  return {};
}

}  // namespace

std::string autostart_entry(const std::filesystem::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Orlavo\n"
         "Comment=按下快捷鍵說話，再按一次，文字就會輸入到目前的視窗\n"
         "Comment[en]=Press the hotkey, speak, press it again: the text is typed into the focused window\n"
         "Exec=" + exec_argument(executable.string()) + "\n"
         "Icon=orlavo\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

XdgAutostart::XdgAutostart(std::filesystem::path executable) : executable_(std::move(executable)) {}

std::filesystem::path XdgAutostart::entry_path() const { return config_home() / "autostart" / AUTOSTART_ENTRY_NAME; }

bool XdgAutostart::enabled() {
  std::ifstream file(entry_path());
  if (!file) return false;
  std::stringstream text;
  text << file.rdbuf();
  const std::string entry = text.str();
  return value_of(entry, "Hidden") != "true" && value_of(entry, "X-GNOME-Autostart-enabled") != "false";
}

void XdgAutostart::set_enabled(bool on) {
  const std::filesystem::path path = entry_path();
  std::error_code error;
  if (!on) {
    std::filesystem::remove(path, error);
    if (error) throw LoginItemError("cannot remove " + path.string() + ": " + error.message());
    return;
  }
  if (executable_.empty() || !executable_.is_absolute())
    throw LoginItemError("the path of the running executable is not known");
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) throw LoginItemError("cannot create " + path.parent_path().string() + ": " + error.message());
  try {
    write_file_atomically(path, autostart_entry(executable_));
  } catch (const std::exception& failure) {
    throw LoginItemError("cannot write " + path.string() + ": " + failure.what());
  }
}

}  // namespace orlavo
