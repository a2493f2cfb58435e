#include "settings/api_key.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "base/atomic_file.h"
#include "settings/paths.h"

namespace orlavo {
namespace {

std::mutex g_key_mutex;
std::string g_key_cache;

}  // namespace

std::string trim_white_space(const std::string& text) {
  constexpr const char* blanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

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
  g_key_cache = trim_white_space(read_whole_file(file));
  return g_key_cache;
}

void save_groq_key(const std::string& key) {
  const std::string trimmed = trim_white_space(key);
  {
    std::lock_guard lock(g_key_mutex);
    g_key_cache = trimmed;
  }
  ensure_config_dir();
  // Owner-only from the moment the file exists; the umask cannot widen it.
  write_file_atomically(paths().GROQ_KEY_FILE, trimmed, 0600, false);
}

}  // namespace orlavo
