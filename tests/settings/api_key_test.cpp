#include <gtest/gtest.h>
#include <sys/stat.h>

#include "settings/api_key.h"
#include "settings/paths.h"
#include "tests/support/temp_home.h"

namespace orlavo {
namespace {

using testing::read_file;
using testing::write_file;

class ApiKeyTest : public testing::TempHomeTest {
 protected:
  void key_file(const std::string& content) {
    std::filesystem::create_directories(temp_home.data_dir());
    write_file(paths().GROQ_KEY_FILE, content);
  }
  void environment_key(const char* value) {
    ::setenv("GROQ_API_KEY", value, 1);
    init_key_cache_from_environment();
  }
};

TEST_F(ApiKeyTest, EnvironmentWinsExactlyAsSetAndTheFileIsNotRead) {
  key_file("file-key");
  environment_key("  env-key ");
  EXPECT_EQ(get_groq_key(), "  env-key ");
}

TEST_F(ApiKeyTest, EmptyEnvironmentCountsAsUnset) {
  key_file("file-key\n");
  environment_key("");
  EXPECT_EQ(get_groq_key(), "file-key");
}

TEST_F(ApiKeyTest, NoKeyAnywhereGivesEmpty) { EXPECT_EQ(get_groq_key(), ""); }

TEST_F(ApiKeyTest, BlankKeyFileIsReadAgainUntilItHoldsAKey) {
  key_file(" \t\n");
  EXPECT_EQ(get_groq_key(), "");
  key_file("\u3000\u00A0\n");  // full-width and no-break spaces are blank too
  EXPECT_EQ(get_groq_key(), "");
  key_file("later-key");
  EXPECT_EQ(get_groq_key(), "later-key");
  key_file("changed-afterwards");
  EXPECT_EQ(get_groq_key(), "later-key") << "once cached, the file is not read again";
}

TEST_F(ApiKeyTest, SavedKeyIsTrimmedOwnerOnlyWithoutLineEnd) {
  save_groq_key("  gsk_abc  \n");
  EXPECT_EQ(get_groq_key(), "gsk_abc");
  EXPECT_EQ(read_file(paths().GROQ_KEY_FILE), "gsk_abc");
  struct stat info {};
  ASSERT_EQ(::stat(paths().GROQ_KEY_FILE.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ApiKeyTest, KeySavedWhileTheEnvironmentIsSetIsUsedForTheRun) {
  environment_key("env-key");
  save_groq_key("new-key");
  EXPECT_EQ(get_groq_key(), "new-key");
  init_key_cache_from_environment();  // the next start
  EXPECT_EQ(get_groq_key(), "env-key");
}

TEST_F(ApiKeyTest, FailedSaveStillCachesTheKey) {
  write_file(temp_home.data_dir(), "a file where the data directory belongs");
  EXPECT_ANY_THROW(save_groq_key("cached-key"));
  EXPECT_EQ(get_groq_key(), "cached-key");
}

TEST_F(ApiKeyTest, UnreadableKeyFileThrows) {
  std::filesystem::create_directories(paths().GROQ_KEY_FILE);  // exists, cannot be read as text
  EXPECT_ANY_THROW(get_groq_key());
}

}  // namespace
}  // namespace orlavo
