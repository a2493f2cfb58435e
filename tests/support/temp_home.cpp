#include "tests/support/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "settings/api_key.h"
#include "settings/paths.h"

namespace orlavo::testing {
namespace {

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void restore_env(const char* name, const std::optional<std::string>& value) {
  if (value) ::setenv(name, value->c_str(), 1);
  else ::unsetenv(name);
}

}  // namespace

TempHome::TempHome()
    : old_home_(get_env("HOME")), old_tmpdir_(get_env("TMPDIR")), old_key_(get_env("GROQ_API_KEY")) {
  std::string pattern = (std::filesystem::temp_directory_path() / "orlavo-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  home_ = root_ / "home";
  tmp_ = root_ / "tmp";
  std::filesystem::create_directories(home_);
  std::filesystem::create_directories(tmp_);
  ::setenv("HOME", home_.c_str(), 1);
  ::setenv("TMPDIR", tmp_.c_str(), 1);
  ::unsetenv("GROQ_API_KEY");
  fix_paths();
  init_key_cache_from_environment();
}

TempHome::~TempHome() {
  restore_env("HOME", old_home_);
  restore_env("TMPDIR", old_tmpdir_);
  restore_env("GROQ_API_KEY", old_key_);
  std::error_code ec;
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(root_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace orlavo::testing
