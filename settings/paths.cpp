#include "settings/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <system_error>

namespace orlavo {
namespace {

Paths g_paths;

std::filesystem::path home_directory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  throw std::runtime_error("cannot find the home directory");
}

std::filesystem::path temporary_directory() {
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) return tmp;
  return "/tmp";
}

}  // namespace

void fix_paths() {
  Paths p;
  p.CONFIG_DIR = home_directory() / ".orlavo";
  p.CONFIG_FILE = p.CONFIG_DIR / "config.json";
  p.DICT_FILE = p.CONFIG_DIR / "dictionary.json";
  p.GROQ_KEY_FILE = p.CONFIG_DIR / "groq_key.txt";
  p.DEBUG_LOG = p.CONFIG_DIR / "debug.log";
  p.LOCK_FILE = temporary_directory() / "orlavo.lock";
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
