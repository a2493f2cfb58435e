#include "base/child_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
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
  options.limit = 300ms;
  const auto started = std::chrono::steady_clock::now();
  // The shell starts a grandchild, reports its pid and waits for it.
  const ChildResult result = run_child({"sh", "-c", "sleep 30 & echo $!; wait"}, options);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_EQ(result.outcome, Outcome::timed_out);
  EXPECT_FALSE(result.succeeded());
  const pid_t grandchild = std::stoi(result.output);
  for (int i = 0; i < 100 && !has_ended(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(has_ended(grandchild));
}

}  // namespace
}  // namespace orlavo
