#include "settings/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
  p.SERVICE_KEY_FILE = p.CONFIG_DIR / "service_key.txt";
  p.DEBUG_LOG = p.CONFIG_DIR / "debug.log";
  p.LOCK_FILE = lock_file(lock_folder);
  g_paths = std::move(p);
}

const Paths& paths() { return g_paths; }

void ensure_config_dir() {
  const auto& dir = g_paths.CONFIG_DIR;
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return;
  // mkdir, not create_directories: the home directory must already exist.
  // The mode is given at creation, so the directory is never open to others.
  if (::mkdir(dir.c_str(), DATA_DIR_MODE) != 0 && errno != EEXIST)
    throw std::filesystem::filesystem_error("cannot create directory", dir,
                                            std::error_code(errno, std::generic_category()));
  if (!std::filesystem::is_directory(dir, ec))
    throw std::filesystem::filesystem_error("cannot create directory", dir,
                                            std::make_error_code(std::errc::not_a_directory));
}

void make_data_dir_private() noexcept {
  namespace fs = std::filesystem;
  const auto& dir = g_paths.CONFIG_DIR;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return;
  const auto keep_only = [](const fs::path& path, mode_t mode) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && (info.st_mode & 0777 & ~mode) != 0)
      ::chmod(path.c_str(), info.st_mode & 07777 & mode);
  };
  keep_only(dir, DATA_DIR_MODE);
  for (fs::directory_iterator entry(dir, ec), end; !ec && entry != end; entry.increment(ec))
    if (entry->symlink_status(ec).type() == fs::file_type::regular) keep_only(entry->path(), DATA_FILE_MODE);
}

}  // namespace orlavo
