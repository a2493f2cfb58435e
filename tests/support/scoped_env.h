#pragma once
// Environment changes that last one scope, and a PATH of a test's own.
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <system_error>

namespace orlavo::testing {

// Sets an environment variable (or removes it, for std::nullopt) for one
// scope and puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A folder to put first on PATH that holds links to the system's `tools` and
// nothing else, so a test sees exactly the programs it installs itself,
// whatever else the machine has. Returns the folder.
inline std::filesystem::path linked_tools(const std::filesystem::path& folder,
                                          std::initializer_list<const char*> tools) {
  namespace fs = std::filesystem;
  fs::create_directories(folder);
  for (const char* tool : tools) {
    for (const char* system : {"/usr/bin", "/bin"}) {
      const fs::path found = fs::path(system) / tool;
      std::error_code missing;
      if (!fs::exists(found, missing)) continue;
      fs::create_symlink(found, folder / tool, missing);
      break;
    }
  }
  return folder;
}

}  // namespace orlavo::testing
