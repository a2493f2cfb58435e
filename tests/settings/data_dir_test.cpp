// The data directory holds transcripts and the API key: nobody but its owner
// may read it or anything in it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "settings/api_key.h"
#include "settings/config.h"
#include "settings/debug_log.h"
#include "settings/paths.h"
#include "tests/support/temp_home.h"

namespace orlavo {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class DataDirTest : public testing::TempHomeTest {};

TEST_F(DataDirTest, IsCreatedPrivateWithPrivateFilesWhateverTheUmask) {
  const mode_t old_umask = ::umask(0);
  load_config();  // creates the directory and config.json
  append_debug_log("a transcript\n");
  save_groq_key("gsk_private_key_for_the_test");
  ::umask(old_umask);
  EXPECT_EQ(mode_of(temp_home.data_dir()), 0700u);
  for (const char* name : {"config.json", "debug.log", "groq_key.txt"})
    EXPECT_EQ(mode_of(temp_home.data_dir() / name), 0600u) << name;
}

TEST_F(DataDirTest, WiderModesLeftFromBeforeAreTightenedAndContentsKept) {
  const fs::path dir = temp_home.data_dir();
  fs::create_directory(dir);
  ::chmod(dir.c_str(), 0755);
  struct Case {
    const char* name;
    mode_t before, after;
  };
  const Case cases[] = {
      {"debug.log", 0644, 0600},
      {"config.json", 0666, 0600},
      {"dictionary.json.unreadable-1", 0664, 0600},
      {"groq_key.txt", 0400, 0400},  // already private: never widened
  };
  for (const auto& c : cases) {
    testing::write_file(dir / c.name, std::string("content of ") + c.name);
    ::chmod((dir / c.name).c_str(), c.before);
  }
  // A link in the directory is left alone, and so is what it points at.
  const fs::path outside = temp_home.home() / "shared.txt";
  testing::write_file(outside, "not Orlavo's");
  ::chmod(outside.c_str(), 0644);
  fs::create_symlink(outside, dir / "link.txt");

  make_data_dir_private();

  EXPECT_EQ(mode_of(dir), 0700u);
  for (const auto& c : cases) {
    EXPECT_EQ(mode_of(dir / c.name), c.after) << c.name;
    EXPECT_EQ(testing::read_file(dir / c.name), std::string("content of ") + c.name);
  }
  EXPECT_EQ(mode_of(outside), 0644u);
}

TEST_F(DataDirTest, TighteningWithoutADataDirectoryDoesNothing) {
  make_data_dir_private();
  EXPECT_FALSE(fs::exists(temp_home.data_dir()));
}

}  // namespace
}  // namespace orlavo
