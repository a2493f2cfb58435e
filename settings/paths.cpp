#include "settings/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

namespace orlavo {
namespace {

Paths g_paths;

std::filesystem::path home_directory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  throw std::runtime_error("cannot find the home directory");
}

const char* non_empty_variable(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

std::filesystem::path lock_file(LockFolder folder) {
  if (const char* tmp = non_empty_variable("TMPDIR")) return std::filesystem::path(tmp) / "orlavo.lock";
  if (folder == LockFolder::system_temporary) return "/tmp/orlavo.lock";
  // Relative or missing runtime directories are ignored as the XDG rules ask.
  if (const char* runtime = non_empty_variable("XDG_RUNTIME_DIR")) {
    std::error_code ec;
    if (std::filesystem::path(runtime).is_absolute() && std::filesystem::is_directory(runtime, ec))
      return std::filesystem::path(runtime) / "orlavo.lock";
  }
  return "/tmp/orlavo-" + std::to_string(::getuid()) + ".lock";
}

}  // namespace

void fix_paths(LockFolder lock_folder) {
  Paths p;
  p.CONFIG_DIR = home_directory() / ".orlavo";
  p.CONFIG_FILE = p.CONFIG_DIR / "config.json";
  p.DICT_FILE = p.CONFIG_DIR / "dictionary.json";
  p.GROQ_KEY_FILE = p.CONFIG_DIR / "groq_key.txt";
  p.DEBUG_LOG = p.CONFIG_DIR / "debug.log";
  p.LOCK_FILE = lock_file(lock_folder);
  g_paths = std::move(p);
}

const Paths& paths() { return g_paths; }

void ensure_config_dir() {
  const auto& dir = g_paths.CONFIG_DIR;
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return;
  // create_directory, not create_directories: the home directory must already exist.
  std::filesystem::create_directory(dir);
}

}  // namespace orlavo
