#include "settings/api_key.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "base/atomic_file.h"
#include "base/unicode.h"
#include "settings/paths.h"

namespace orlavo {
namespace {

std::mutex g_key_mutex;
std::string g_key_cache;

}  // namespace

void init_key_cache_from_environment() {
  const char* value = std::getenv("GROQ_API_KEY");
  std::lock_guard lock(g_key_mutex);
  g_key_cache = value ? value : "";
}

std::string get_groq_key() {
  std::lock_guard lock(g_key_mutex);
  if (!g_key_cache.empty()) return g_key_cache;
  const auto& file = paths().GROQ_KEY_FILE;
  if (!std::filesystem::exists(file)) return {};
  g_key_cache = strip_white_space(read_whole_file(file));
  return g_key_cache;
}

void save_groq_key(const std::string& key) {
  const std::string trimmed = strip_white_space(key);
  {
    std::lock_guard lock(g_key_mutex);
    g_key_cache = trimmed;
  }
  ensure_config_dir();
  // Owner-only from the moment the file exists; the umask cannot widen it.
  write_file_atomically(paths().GROQ_KEY_FILE, trimmed, DATA_FILE_MODE, false);
}

std::string get_service_key() {
  const auto& file = paths().SERVICE_KEY_FILE;
  if (!std::filesystem::exists(file)) return {};
  return strip_white_space(read_whole_file(file));
}

void save_service_key(const std::string& key) {
  const std::string trimmed = strip_white_space(key);
  if (trimmed.empty()) {
    std::filesystem::remove(paths().SERVICE_KEY_FILE);
    return;
  }
  ensure_config_dir();
  write_file_atomically(paths().SERVICE_KEY_FILE, trimmed, DATA_FILE_MODE, false);
}

}  // namespace orlavo
