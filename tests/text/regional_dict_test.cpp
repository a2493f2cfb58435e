#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/temp_home.h"
#include "text/regional_dict.h"

namespace orlavo {
namespace {

using testing::write_file;

class RegionalDictTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    bin_ = temp_home.home() / "app" / "bin";
    std::filesystem::create_directories(bin_);
    set_program_path((bin_ / "orlavo").string());
  }
  void write_regional(const std::string& content) { write_file(bin_ / "tw_dictionary.json", content); }

  std::filesystem::path bin_;
};

// Restores the working directory or PATH that a test changes.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& to) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(to);
  }
  ~WorkingDirectory() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

TEST_F(RegionalDictTest, TheFileSitsBesideTheExecutableFoundFromArgvZero) {
  EXPECT_EQ(TW_DICT_FILE(), bin_ / "tw_dictionary.json");

  {
    WorkingDirectory cwd(temp_home.home() / "app");
    set_program_path("bin/orlavo");
  }
  EXPECT_EQ(TW_DICT_FILE(), temp_home.home() / "app" / "bin" / "tw_dictionary.json")
      << "a relative path is made absolute against the working directory of that moment";

  std::filesystem::path link = temp_home.home() / "linked";
  std::filesystem::create_directory_symlink(bin_, link);
  set_program_path((link / "orlavo").string());
  EXPECT_EQ(TW_DICT_FILE(), link / "tw_dictionary.json") << "symbolic links are not resolved";
}

TEST_F(RegionalDictTest, InAnApplicationBundleTheFileIsAmongTheResources) {
  const std::filesystem::path contents = temp_home.home() / "Orlavo.app" / "Contents";
  std::filesystem::create_directories(contents / "MacOS");
  std::filesystem::create_directories(contents / "Resources");
  write_file(contents / "Resources" / "tw_dictionary.json", R"({"軟體": "軟件"})");
  set_program_path((contents / "MacOS" / "Orlavo").string());
  EXPECT_EQ(TW_DICT_FILE(), contents / "Resources" / "tw_dictionary.json");
  EXPECT_EQ(apply_regional_dict("軟體"), "軟件");

  // A folder that only looks a little like a bundle is not one.
  set_program_path((temp_home.home() / "MacOS" / "orlavo").string());
  EXPECT_EQ(TW_DICT_FILE(), temp_home.home() / "MacOS" / "tw_dictionary.json");
}

TEST_F(RegionalDictTest, ABareCommandNameIsTheFileThatPathFound) {
  write_file(bin_ / "orlavo", "#!/bin/sh\n");
  std::filesystem::permissions(bin_ / "orlavo", std::filesystem::perms::owner_all);
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", ("/nonexistent:" + bin_.string() + ":/usr/bin").c_str(), 1);
  set_program_path("orlavo");
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(TW_DICT_FILE(), bin_ / "tw_dictionary.json");
}

TEST_F(RegionalDictTest, AppliesEveryEntryButThoseNamedWithALeadingUnderscore) {
  write_regional(R"({"_comment": "ignored", "_note": 5, "a_b": "AB", "軟體": "軟件", "_x": "never"})");
  EXPECT_EQ(apply_regional_dict("a_b 軟體 _x _comment"), "AB 軟件 _x _comment");
}

TEST_F(RegionalDictTest, IsReadAnewOnEveryRun) {
  EXPECT_EQ(apply_regional_dict("old"), "old") << "no file: the text passes unchanged";
  write_regional(R"({"old": "new"})");
  EXPECT_EQ(apply_regional_dict("old"), "new");
  write_regional(R"({"old": "newer"})");
  EXPECT_EQ(apply_regional_dict("old"), "newer");
}

TEST_F(RegionalDictTest, AMalformedFileAppliesNothingAtAll) {
  const char* kMalformed[] = {
      R"({"a": "A", "b": 2})",  // one good entry is not applied either
      R"({"a": "A")",
      R"(["a", "A"])",
      "",
  };
  for (const char* content : kMalformed) {
    write_regional(content);
    EXPECT_EQ(apply_regional_dict("a b"), "a b") << content;
  }
  std::filesystem::remove(bin_ / "tw_dictionary.json");
  std::filesystem::create_directory(bin_ / "tw_dictionary.json");
  EXPECT_EQ(apply_regional_dict("a b"), "a b") << "a directory in the file's place";
}

}  // namespace
}  // namespace orlavo
