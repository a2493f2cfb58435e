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

TEST_F(ApiKeyTest, TheEnvironmentWinsExactlyAsSetElseTheTrimmedFile) {
  struct Case {
    const char* environment;  // nullptr: unset
    const char* file;         // nullptr: no key file
    const char* key;
  };
  const Case cases[] = {
      {"  env-key ", "file-key", "  env-key "},  // the file is not even read
      {"env-key", nullptr, "env-key"},
      {"", "file-key\n", "file-key"},  // empty counts as unset
      {nullptr, " \tfile-key \r\n", "file-key"},
      {"", nullptr, ""},
      {nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("environment ") + (c.environment ? c.environment : "(unset)") + ", file " +
                 (c.file ? c.file : "(none)"));
    std::filesystem::remove(paths().GROQ_KEY_FILE);
    if (c.file) key_file(c.file);
    c.environment ? ::setenv("GROQ_API_KEY", c.environment, 1) : ::unsetenv("GROQ_API_KEY");
    init_key_cache_from_environment();
    EXPECT_EQ(get_groq_key(), c.key);
  }
}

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
