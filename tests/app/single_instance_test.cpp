// The single-instance lock between real processes: the lock_holder helper
// takes the lock exactly as the program does, and the real orlavo competes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "settings/paths.h"
#include "tests/app/child.h"
#include "tests/support/temp_home.h"

namespace orlavo {
namespace {

using testing::read_file;
using testing::write_file;
using testing::Child;

class SingleInstanceTest : public testing::TempHomeTest {};

// Without a desktop session nothing can be shown: what the program says goes
// to stderr and the log.
const std::vector<std::string> kNoDesktopSession = {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="};

TEST_F(SingleInstanceTest, SecondStartExitsAtOnceSilentlyAndLeavesTheFirstLockAlone) {
  Child first(LOCK_HOLDER_EXECUTABLE);
  ASSERT_EQ(first.read_line(), "locked");
  const std::string first_pid = std::to_string(first.pid());
  ASSERT_EQ(read_file(paths().LOCK_FILE), first_pid) << "the ID, without a line end";

  Child second(ORLAVO_EXECUTABLE);
  EXPECT_EQ(second.wait_for_exit(), 0);
  EXPECT_EQ(second.error_output(), "");
  EXPECT_EQ(read_file(paths().LOCK_FILE), first_pid);
  EXPECT_FALSE(std::filesystem::exists(paths().DEBUG_LOG)) << "nothing is logged";
  EXPECT_EQ(first.wait_for_exit(0), -1) << "the first instance runs on";
}

TEST_F(SingleInstanceTest, LockLeftByAKilledInstanceDoesNotBlockAndGetsTheNewId) {
  Child killed(LOCK_HOLDER_EXECUTABLE);
  ASSERT_EQ(killed.read_line(), "locked");
  killed.kill_hard();
  ASSERT_EQ(read_file(paths().LOCK_FILE), std::to_string(killed.pid())) << "left behind";

  Child next(LOCK_HOLDER_EXECUTABLE);
  EXPECT_EQ(next.read_line(), "locked");
  EXPECT_EQ(read_file(paths().LOCK_FILE), std::to_string(next.pid()));
}

TEST_F(SingleInstanceTest, WithoutTmpdirTheLockIsInTheUsersRuntimeDirectory) {
  const std::filesystem::path runtime = temp_home.tmp() / "runtime";
  std::filesystem::create_directory(runtime);
  const std::vector<std::string> session = {"QT_QPA_PLATFORM=offscreen", "TMPDIR=",
                                            "XDG_RUNTIME_DIR=" + runtime.string()};
  Child first(LOCK_HOLDER_EXECUTABLE, {}, session);
  ASSERT_EQ(first.read_line(), "locked");
  EXPECT_EQ(read_file(runtime / "orlavo.lock"), std::to_string(first.pid()));

  Child second(ORLAVO_EXECUTABLE, {}, session);
  EXPECT_EQ(second.wait_for_exit(), 0) << "the same user's instance holds the lock there";
  EXPECT_EQ(second.error_output(), "");
}

TEST_F(SingleInstanceTest, WithoutADesktopSessionTheProgramSaysSoAndEndsWithStatusOne) {
  Child orlavo(ORLAVO_EXECUTABLE, {}, kNoDesktopSession);
  EXPECT_EQ(orlavo.wait_for_exit(), 1);
  const std::string said = orlavo.error_output();
  EXPECT_NE(said.find("Orlavo 需要桌面工作階段"), std::string::npos) << said;
  EXPECT_NE(said.find("neither DISPLAY nor WAYLAND_DISPLAY is set"), std::string::npos) << said;
  EXPECT_EQ(said.find("qt.qpa"), std::string::npos) << "the toolkit never tried: " << said;
}

TEST_F(SingleInstanceTest, LockPathThatIsNotOurOwnRegularFileIsRefused) {
  struct Case {
    const char* name;
    std::function<bool()> arrange;  // false: cannot be arranged here
    const char* reason;
  } cases[] = {
      {"symbolic link",
       [] {
         write_file(paths().LOCK_FILE.string() + ".target", "precious");
         std::filesystem::create_symlink(paths().LOCK_FILE.string() + ".target", paths().LOCK_FILE);
         return true;
       },
       "symbolic link"},
      {"directory", [] { return std::filesystem::create_directory(paths().LOCK_FILE); }, "cannot open the lock file"},
      {"another user's file",
       [] {
         write_file(paths().LOCK_FILE, "precious");
         return ::chown(paths().LOCK_FILE.c_str(), 65534, 65534) == 0;  // needs root
       },
       "belongs to another user"},
  };
  std::string not_arranged;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    std::filesystem::create_directory(home.data_dir());  // so the refusal can be logged
    if (!c.arrange()) {
      if (::geteuid() == 0) ADD_FAILURE() << "cannot arrange this case";
      not_arranged += std::string(not_arranged.empty() ? "" : ", ") + c.name;
      continue;  // giving a file away takes root
    }
    Child refused(ORLAVO_EXECUTABLE, {}, kNoDesktopSession);
    EXPECT_EQ(refused.wait_for_exit(), 1);
    EXPECT_NE(refused.error_output().find(c.reason), std::string::npos);
    if (std::filesystem::exists(paths().LOCK_FILE.string() + ".target")) {
      EXPECT_EQ(read_file(paths().LOCK_FILE.string() + ".target"), "precious") << "the target is untouched";
    }
    if (std::filesystem::is_regular_file(paths().LOCK_FILE)) {
      EXPECT_EQ(read_file(paths().LOCK_FILE), "precious");
    }
    EXPECT_NE(read_file(paths().DEBUG_LOG).find(c.reason), std::string::npos) << "the log says why";
  }
  // The other cases were checked above; a failure among them still fails the test.
  if (!not_arranged.empty()) GTEST_SKIP() << "not arranged without root, so not checked: " << not_arranged;
}

}  // namespace
}  // namespace orlavo
