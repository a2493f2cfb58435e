// The single-instance lock between real processes: the lock_holder helper
// takes the lock exactly as the program does, and the real orlavo competes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "settings/paths.h"
#include "tests/support/temp_home.h"

namespace orlavo {
namespace {

using testing::read_file;
using testing::write_file;

// A child process with its stdout and stderr on pipes.
class Child {
 public:
  explicit Child(const char* program) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);  // should it get that far, never wait for a display
      ::execl(program, program, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }

  pid_t pid() const { return pid_; }

  // The first line on stdout, or "" when none came within the time.
  std::string read_line(double seconds = 10) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    char c;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      if (::read(out_, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }

  // The exit status, or -1 when the process has not ended within the time.
  int wait_for_exit(double seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  void kill_hard() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    reaped_ = true;
  }

  std::string error_output() {
    std::string text;
    char buffer[512];
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(err_, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool reaped_ = false;
};

class SingleInstanceTest : public testing::TempHomeTest {};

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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    std::filesystem::create_directory(home.data_dir());  // so the refusal can be logged
    if (!c.arrange()) {
      if (::geteuid() == 0) ADD_FAILURE() << "cannot arrange this case";
      continue;  // giving a file away takes root
    }
    Child refused(ORLAVO_EXECUTABLE);
    EXPECT_EQ(refused.wait_for_exit(), 1);
    EXPECT_NE(refused.error_output().find(c.reason), std::string::npos);
    if (std::filesystem::exists(paths().LOCK_FILE.string() + ".target"))
      EXPECT_EQ(read_file(paths().LOCK_FILE.string() + ".target"), "precious") << "the target is untouched";
    if (std::filesystem::is_regular_file(paths().LOCK_FILE))
      EXPECT_EQ(read_file(paths().LOCK_FILE), "precious");
    EXPECT_NE(read_file(paths().DEBUG_LOG).find(c.reason), std::string::npos) << "the log says why";
  }
}

}  // namespace
}  // namespace orlavo
