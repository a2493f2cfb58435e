#include "base/child_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace orlavo {
namespace {

using Outcome = ChildResult::Outcome;
using namespace std::chrono_literals;

TEST(ChildProcess, ReportsHowTheChildEnded) {
  struct Case {
    std::vector<std::string> argv;
    Outcome outcome;
    int status;
  };
  const Case cases[] = {
      {{"true"}, Outcome::exited, 0},
      {{"sh", "-c", "exit 3"}, Outcome::exited, 3},
      {{"sh", "-c", "kill -TERM $$"}, Outcome::killed_by_signal, SIGTERM},
      {{"orlavo-no-such-program"}, Outcome::failed_to_start, -1},
      {{"/etc/hostname"}, Outcome::failed_to_start, -1},  // not executable
  };
  for (const auto& c : cases) {
    const ChildResult result = run_child(c.argv);
    EXPECT_EQ(result.outcome, c.outcome) << c.argv[0] << " " << result.error;
    EXPECT_EQ(result.exit_status, c.status) << c.argv[0];
    EXPECT_EQ(result.succeeded(), c.outcome == Outcome::exited && c.status == 0);
    if (c.outcome == Outcome::failed_to_start) {
      EXPECT_FALSE(result.error.empty());
    }
  }
  EXPECT_THROW(run_child({}), std::invalid_argument);
}

TEST(ChildProcess, PassesArgumentsWithoutAShell) {
  const ChildResult result = run_child({"printf", "%s|", "a b", "$HOME", ";", "*", "`id`"});
  EXPECT_EQ(result.output, "a b|$HOME|;|*|`id`|");
}

TEST(ChildProcess, FeedsInputAndDrainsBothOutputsTogether) {
  // More than any pipe buffer in each direction, so a runner that wrote all
  // input before reading (or read one stream before the other) would stall.
  std::string input;
  for (int i = 0; input.size() < (2 << 20); ++i) input += "line " + std::to_string(i) + " 中文\n";
  ChildOptions options;
  options.input = input;
  const ChildResult result = run_child({"sh", "-c", "tee /dev/stderr"}, options);
  ASSERT_TRUE(result.succeeded()) << result.error;
  EXPECT_EQ(result.output, input);
  EXPECT_EQ(result.errors, input);
}

TEST(ChildProcess, StdinIsEmptyWithoutInput) {
  const ChildResult result = run_child({"cat"});
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.output, "");
}

TEST(ChildProcess, SurvivesAChildThatIgnoresItsInput) {
  ChildOptions options;
  options.input = std::string(4 << 20, 'x');
  const ChildResult result = run_child({"true"}, options);  // SIGPIPE must not end us
  EXPECT_TRUE(result.succeeded());
}

TEST(ChildProcess, DrainsUnkeptOutputSoAChattyChildFinishes) {
  ChildOptions options;
  options.keep_output = false;
  const ChildResult result = run_child({"sh", "-c", "head -c 3000000 /dev/zero >&2; echo done"}, options);
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, "");
}

bool has_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string skip, state;
  if (!(stat >> skip >> skip >> state)) return true;
  return state == "Z";  // a zombie waiting for its new parent
}

TEST(ChildProcess, KillsTheChildAndWhatItStartedAtTheLimit) {
  ChildOptions options;
  // Long enough for the shell to start the grandchild and report it even on
  // a loaded machine; the child itself would wait for 30 s.
  options.limit = 2s;
  const auto started = std::chrono::steady_clock::now();
  // The shell starts a grandchild, reports its pid and waits for it.
  const ChildResult result = run_child({"sh", "-c", "sleep 30 & echo $!; wait"}, options);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_EQ(result.outcome, Outcome::timed_out);
  EXPECT_FALSE(result.succeeded());
  ASSERT_FALSE(result.output.empty()) << "the shell never reported its grandchild";
  const pid_t grandchild = std::stoi(result.output);
  for (int i = 0; i < 1000 && !has_ended(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(has_ended(grandchild));
}

// SIGCHLD set to be ignored, as some launchers leave it, while alive.
class SigchldIgnored {
 public:
  SigchldIgnored() { ::sigaction(SIGCHLD, &ignore_, &previous_); }
  ~SigchldIgnored() { ::sigaction(SIGCHLD, &previous_, nullptr); }

 private:
  struct sigaction ignore_ = [] {
    struct sigaction action{};
    action.sa_handler = SIG_IGN;
    return action;
  }();
  struct sigaction previous_{};
};

// At the end of the program a child still running (an encoder, say) must not
// outlive it: it would write its file after the temporary files are removed.
TEST(ChildProcess, EndingChildrenForGoodKillsTheRunningOnesAndStartsNoMore) {
  const std::filesystem::path started = std::filesystem::temp_directory_path() /
                                        ("orlavo-child-started-" + std::to_string(::getpid()));
  EXPECT_EXIT(
      {
        ChildResult running;
        std::thread waiter([&] {
          ChildOptions options;
          options.limit = 120s;
          running = run_child({"sh", "-c", "touch '" + started.string() + "'; exec sleep 60"}, options);
        });
        for (int i = 0; i < 3000 && !std::filesystem::exists(started); ++i) std::this_thread::sleep_for(10ms);
        end_children_for_good();
        waiter.join();
        const ChildResult later = run_child({"true"});
        std::filesystem::remove(started);
        const bool killed = running.outcome == Outcome::killed_by_signal && running.exit_status == SIGKILL;
        std::_Exit(killed && later.outcome == Outcome::failed_to_start ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ChildProcess, AStatusThatCannotBeCollectedIsNoSuccess) {
  SigchldIgnored ignored;
  for (const char* program : {"true", "false"}) {
    const ChildResult result = run_child({program});
    EXPECT_EQ(result.outcome, Outcome::status_lost) << program;
    EXPECT_FALSE(result.succeeded()) << program;
  }
}

TEST(ChildProcess, TheChildInheritsOnlyItsThreeStandardDescriptors) {
  // Opened the way a library might, without close-on-exec, and numbered
  // well above anything the child opens itself.
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  const int stray = ::fcntl(null, F_DUPFD, 100);
  ::close(null);
  ASSERT_GE(stray, 100);
  const ChildResult result = run_child({"ls", "/proc/self/fd"});
  ::close(stray);
  ASSERT_TRUE(result.succeeded()) << result.error;
  // Besides 0, 1 and 2, ls holds the directory it is listing.
  std::istringstream listed(result.output);
  std::vector<int> fds;
  for (int fd; listed >> fd;) fds.push_back(fd);
  EXPECT_THAT(fds, ::testing::IsSupersetOf({0, 1, 2})) << result.output;
  EXPECT_THAT(fds, ::testing::Each(::testing::Le(3))) << result.output;
}

}  // namespace
}  // namespace orlavo
