#include "settings/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/temp_home.h"

namespace orlavo {
namespace {

// Sets an environment variable for one scope (nothing: unset) and puts the
// earlier value back afterwards.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LockFile, IsPerUserWhereverTmpdirIsUnset) {
  testing::TempHome home;
  const std::string runtime = (home.tmp() / "runtime").string();
  std::filesystem::create_directory(runtime);
  const std::string per_uid = "/tmp/orlavo-" + std::to_string(::getuid()) + ".lock";
  struct Case {
    const char* name;
    LockFolder folder;
    std::optional<std::string> tmpdir, runtime_dir;
    std::string lock_file;
  } cases[] = {
      {"TMPDIR set, per-user system", LockFolder::per_user_runtime, "/var/tmp/me", runtime,
       "/var/tmp/me/orlavo.lock"},
      {"TMPDIR set, system temporary", LockFolder::system_temporary, "/var/tmp/me", runtime,
       "/var/tmp/me/orlavo.lock"},
      {"runtime directory", LockFolder::per_user_runtime, std::nullopt, runtime, runtime + "/orlavo.lock"},
      {"empty TMPDIR counts as unset", LockFolder::per_user_runtime, "", runtime, runtime + "/orlavo.lock"},
      {"no runtime directory", LockFolder::per_user_runtime, std::nullopt, std::nullopt, per_uid},
      {"relative runtime directory", LockFolder::per_user_runtime, std::nullopt, "run/user", per_uid},
      {"missing runtime directory", LockFolder::per_user_runtime, std::nullopt, runtime + "/gone", per_uid},
      {"system temporary", LockFolder::system_temporary, std::nullopt, runtime, "/tmp/orlavo.lock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedVariable tmpdir("TMPDIR", c.tmpdir);
    ScopedVariable runtime_dir("XDG_RUNTIME_DIR", c.runtime_dir);
    fix_paths(c.folder);
    EXPECT_EQ(paths().LOCK_FILE, c.lock_file);
  }
}

}  // namespace
}  // namespace orlavo
