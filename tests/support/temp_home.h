#pragma once
// A fresh HOME and TMPDIR for one test, with the paths and the key cache
// fixed from them; the previous environment comes back afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace orlavo::testing {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& tmp() const { return tmp_; }
  std::filesystem::path data_dir() const { return home_ / ".orlavo"; }

 private:
  std::filesystem::path root_, home_, tmp_;
  std::optional<std::string> old_home_, old_tmpdir_, old_key_;
};

// Test fixture form: every test gets its own TempHome.
class TempHomeTest : public ::testing::Test {
 protected:
  TempHome temp_home;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace orlavo::testing
