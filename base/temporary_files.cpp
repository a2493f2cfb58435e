#include "base/temporary_files.h"

#include <mutex>
#include <set>
#include <system_error>

namespace orlavo {
namespace {

std::mutex g_mutex;
std::set<std::filesystem::path> g_files;

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;  // already gone, or not ours to remove any more
  std::filesystem::remove(path, ignored);
}

}  // namespace

void track_temporary_file(const std::filesystem::path& path) {
  std::lock_guard lock(g_mutex);
  g_files.insert(path);
}

void remove_temporary_file(const std::filesystem::path& path) {
  std::lock_guard lock(g_mutex);
  remove_quietly(path);
  g_files.erase(path);
}

void remove_all_temporary_files() {
  std::lock_guard lock(g_mutex);
  for (const std::filesystem::path& path : g_files) remove_quietly(path);
  g_files.clear();
}

}  // namespace orlavo
