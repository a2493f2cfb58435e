// Quit signals in a process of their own: the signal block must be in place
// before any other thread exists.
#include "app/quit_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace orlavo {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::atomic<int>& value, int expected) {
  for (int i = 0; i < 500 && value != expected; ++i) std::this_thread::sleep_for(10ms);
  return value == expected;
}

TEST(QuitSignals, ASignalWhileHeldIsCarriedOutOnceTheQuitIsRoutedAndLaterOnesGoToIt) {
  watch_quit_signals();
  hold_quit_signals();
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);  // would end the process if it were not held
  std::this_thread::sleep_for(200ms);

  std::atomic<int> quits{0};
  route_quit_signals([&quits] { ++quits; });
  EXPECT_EQ(quits, 1) << "the held signal, at once";

  ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);
  EXPECT_TRUE(eventually(quits, 2));
  route_quit_signals([] {});
}

}  // namespace
}  // namespace orlavo
