// Saves that break part-way: each of config.json, dictionary.json and
// groq_key.txt is afterwards wholly old or wholly new, never a mix, and no
// half-written file is left behind. The failures are injected at each step
// of the save, made real with a child killed mid-save, and with small or
// read-only file systems where the machine lets the test mount one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <cstring>
#include <fstream>
#include <random>

#include "settings/api_key.h"
#include "base/atomic_file.h"
#include "settings/config.h"
#include "settings/paths.h"
#include "tests/support/temp_home.h"
#include "text/user_dict.h"

namespace orlavo {
namespace {

namespace fs = std::filesystem;
using orlavo::testing::read_file;

// Files of the data directory whose names say they are a save in progress.
std::vector<std::string> leftovers() {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(paths().CONFIG_DIR, ec))
    if (entry.path().filename().string().find(".tmp-") != std::string::npos)
      found.push_back(entry.path().filename().string());
  return found;
}

// One of the three files the program saves, with an old and a new content.
struct SavedFile {
  const char* name;
  std::function<fs::path()> path;
  std::function<void()> save_old;
  std::function<void()> save_new;
};

ordered_json config_with_hotkey(const std::string& hotkey) {
  ordered_json cfg = DEFAULT_CONFIG();
  cfg["hotkey"] = hotkey;
  return cfg;
}

Dictionary dictionary_of(int entries, const std::string& value) {
  Dictionary d;
  for (int i = 0; i < entries; ++i) d["詞" + std::to_string(i)] = value;
  return d;
}

std::vector<SavedFile> saved_files() {
  return {
      {"config", [] { return paths().CONFIG_FILE; }, [] { save_config(config_with_hotkey("right_option")); },
       [] { save_config(config_with_hotkey("ctrl+space")); }},
      {"dictionary", [] { return paths().DICT_FILE; }, [] { save_dict(dictionary_of(3, "舊")); },
       [] { save_dict(dictionary_of(40, "新的值")); }},
      {"key", [] { return paths().GROQ_KEY_FILE; }, [] { save_groq_key("gsk_old_key_value"); },
       [] { save_groq_key("gsk_new_key_value_longer"); }},
  };
}

constexpr SaveStep ALL_STEPS[] = {SaveStep::create, SaveStep::set_mode, SaveStep::write,
                                  SaveStep::flush,  SaveStep::close,    SaveStep::rename};

const char* step_name(SaveStep step) {
  switch (step) {
    case SaveStep::create: return "create";
    case SaveStep::set_mode: return "set_mode";
    case SaveStep::write: return "write";
    case SaveStep::flush: return "flush";
    case SaveStep::close: return "close";
    case SaveStep::rename: return "rename";
  }
  return "?";
}

class BrokenFilesTest : public orlavo::testing::TempHomeTest {
 protected:
  void SetUp() override { ensure_config_dir(); }
  void TearDown() override { fail_save_step_for_testing(std::nullopt); }
};

// Every step of every save, failed in turn: the save throws, the file keeps
// its old content byte for byte, nothing is left beside it, and the next
// save once the fault is gone writes the new content whole.
TEST_F(BrokenFilesTest, SaveFailingAtAnyStepLeavesTheOldFileWhole) {
  for (const SavedFile& file : saved_files()) {
    for (SaveStep step : ALL_STEPS) {
      for (int error : {EIO, ENOSPC, EROFS}) {
        SCOPED_TRACE(std::string(file.name) + " failing at " + step_name(step) + " with " + std::strerror(error));
        file.save_old();
        const std::string old_content = read_file(file.path());
        ASSERT_FALSE(old_content.empty());

        fail_save_step_for_testing(step, error);
        EXPECT_THROW(file.save_new(), std::system_error);
        fail_save_step_for_testing(std::nullopt);

        EXPECT_EQ(read_file(file.path()), old_content);
        EXPECT_THAT(leftovers(), ::testing::IsEmpty());
        file.save_new();
        EXPECT_NE(read_file(file.path()), old_content);
      }
    }
  }
  // After all of that the key file is still owner-only.
  struct stat info{};
  ASSERT_EQ(::stat(paths().GROQ_KEY_FILE.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The record and the file agree after a failed save: the value goes back.
TEST_F(BrokenFilesTest, FailedSettingIsTakenBackInTheRecord) {
  ConfigRecord record(load_config());
  fail_save_step_for_testing(SaveStep::rename, ENOSPC);
  EXPECT_THROW(record.set_and_save("smart_cleanup", false), std::system_error);
  fail_save_step_for_testing(std::nullopt);
  EXPECT_TRUE(record.get_bool("smart_cleanup", false));
  EXPECT_EQ(load_config(), record.snapshot());
}

// A real interruption: a child saves two large contents in turn and is killed
// at random moments. Whatever instant the kill lands, the file parses and is
// one of the two contents.
TEST_F(BrokenFilesTest, KilledSaveLeavesOldOrNewNeverAMix) {
  Dictionary small = dictionary_of(10, "舊");
  Dictionary large = dictionary_of(400, std::string(1000, 'x'));
  save_dict(small);
  const std::string small_text = read_file(paths().DICT_FILE);
  save_dict(large);
  const std::string large_text = read_file(paths().DICT_FILE);

  std::mt19937 random(12345);
  int kills = 0, stray_files = 0;
  for (int round = 0; round < 30; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (bool flip = false;; flip = !flip) save_dict(flip ? small : large);
    }
    ::usleep(std::uniform_int_distribution<useconds_t>(1000, 30000)(random));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Killed by this SIGKILL, not ended by anything else during its saves.
    kills += WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;

    const std::string now = read_file(paths().DICT_FILE);
    ASSERT_TRUE(now == small_text || now == large_text) << "round " << round << ": " << now.size() << " bytes";
    const LoadedDict loaded = load_dict();
    EXPECT_FALSE(loaded.has_problem()) << loaded.status;
    // A save killed before its rename leaves its unfinished file beside.
    for (const auto& name : leftovers()) {
      ++stray_files;
      fs::remove(paths().CONFIG_DIR / name);
    }
  }
  EXPECT_EQ(kills, 30);
  std::printf("[ broken   ] 30 killed saves: file always whole; %d unfinished temporary files left beside\n",
              stray_files);
}

// The data directory removed while the program runs: the next save makes it
// again, and loading writes fresh defaults instead of failing.
TEST_F(BrokenFilesTest, RemovedDataDirectoryIsMadeAgainBySaves) {
  save_config(config_with_hotkey("f5"));
  fs::remove_all(paths().CONFIG_DIR);

  EXPECT_NO_THROW(save_config(config_with_hotkey("f6")));
  EXPECT_EQ(load_config()["hotkey"], "f6");
  fs::remove_all(paths().CONFIG_DIR);
  EXPECT_NO_THROW(save_dict(dictionary_of(2, "v")));
  fs::remove_all(paths().CONFIG_DIR);
  EXPECT_NO_THROW(save_groq_key("gsk_again"));
  EXPECT_EQ(read_file(paths().GROQ_KEY_FILE), "gsk_again");
  fs::remove_all(paths().CONFIG_DIR);
  const LoadedDict loaded = load_dict();
  EXPECT_FALSE(loaded.has_problem());
  EXPECT_EQ(loaded.dictionary, DEFAULT_DICT());
}

// A tmpfs mounted over the data directory; the test is skipped where the
// machine does not allow mounting (the injected failures above cover the
// same paths there).
class MountedDataDir {
 public:
  MountedDataDir(const fs::path& where, const std::string& options) : where_(where) {
    fs::create_directories(where);
    mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~MountedDataDir() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  bool make_read_only() {
    return ::mount("tmpfs", where_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  fs::path where_;
  bool mounted_ = false;
};

TEST_F(BrokenFilesTest, FullDiskKeepsWhatWasSaved) {
  MountedDataDir disk(paths().CONFIG_DIR, "size=64k,mode=0700");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  save_config(DEFAULT_CONFIG());
  save_dict(dictionary_of(3, "舊"));
  save_groq_key("gsk_full_disk_key");
  const std::string config_before = read_file(paths().CONFIG_FILE);
  const std::string dict_before = read_file(paths().DICT_FILE);

  // Fill what is left of the disk.
  {
    std::ofstream filler(paths().CONFIG_DIR / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    for (int i = 0; i < 64 && filler; ++i) filler << block << std::flush;
  }
  ConfigRecord record(load_config());
  EXPECT_THROW(record.set_and_save("hotkey", "f7"), std::system_error);
  EXPECT_THROW(save_dict(dictionary_of(500, "新的值")), std::system_error);
  EXPECT_EQ(read_file(paths().CONFIG_FILE), config_before);
  EXPECT_EQ(read_file(paths().DICT_FILE), dict_before);
  EXPECT_EQ(get_groq_key(), "gsk_full_disk_key");
  EXPECT_EQ(record.get_string("hotkey", ""), "right_option");
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());

  // Space again: saving works once more.
  fs::remove(paths().CONFIG_DIR / "filler");
  EXPECT_NO_THROW(record.set_and_save("hotkey", "f7"));
  EXPECT_EQ(load_config()["hotkey"], "f7");
}

TEST_F(BrokenFilesTest, ReadOnlyDataDirectoryStillLoads) {
  MountedDataDir disk(paths().CONFIG_DIR, "size=1m,mode=0700");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  save_config(config_with_hotkey("f8"));
  save_dict(dictionary_of(3, "舊"));
  const std::string dict_before = read_file(paths().DICT_FILE);
  ASSERT_TRUE(disk.make_read_only());

  // Root writes through permission bits, not through a read-only mount.
  EXPECT_THROW(save_config(config_with_hotkey("f5")), std::system_error);
  EXPECT_THROW(save_dict(dictionary_of(5, "新")), std::system_error);
  EXPECT_THROW(save_groq_key("gsk_read_only"), std::system_error);
  EXPECT_EQ(load_config()["hotkey"], "f8");
  const LoadedDict loaded = load_dict();
  EXPECT_FALSE(loaded.has_problem()) << loaded.status;
  EXPECT_EQ(read_file(paths().DICT_FILE), dict_before);
  // The key that could not be written still serves for the rest of the run.
  EXPECT_EQ(get_groq_key(), "gsk_read_only");
}

}  // namespace
}  // namespace orlavo
