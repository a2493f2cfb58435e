// Quit signals in a process of their own: the signal block must be in place
// before any other thread exists, and each test runs as a process of its own.
#include "app/quit_signals.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace orlavo {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000 && !condition(); ++i) std::this_thread::sleep_for(10ms);
  return condition();
}

TEST(QuitSignals, ASignalWhileHeldIsCarriedOutOnceTheQuitIsRoutedAndLaterOnesGoToIt) {
  watch_quit_signals();
  hold_quit_signals();
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);  // would end the process if it were not held
  ASSERT_TRUE(eventually(quit_signal_is_held)) << "the waiting thread never took the signal";

  std::atomic<int> quits{0};
  route_quit_signals([&quits] { ++quits; });
  EXPECT_EQ(quits, 1) << "the held signal, at once";

  ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);
  EXPECT_TRUE(eventually([&] { return quits == 2; }));
  route_quit_signals([] {});
}

TEST(QuitSignals, ASignalTheProcessWasStartedWithIgnoredStaysIgnored) {
  ::signal(SIGHUP, SIG_IGN);  // as nohup starts a program
  watch_quit_signals();
  sigset_t blocked;
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  EXPECT_FALSE(sigismember(&blocked, SIGHUP)) << "a blocked SIGHUP waits for the watching thread";
  EXPECT_TRUE(sigismember(&blocked, SIGTERM));
  // Ignored and not blocked, SIGHUP is dropped as it is sent, so the count
  // below cannot change after the sentinel has arrived.
  std::atomic<int> quits{0};
  route_quit_signals([&quits] { ++quits; });
  ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);  // the sentinel, after it
  ASSERT_TRUE(eventually([&] { return quits >= 1; }));
  EXPECT_EQ(quits, 1) << "only the sentinel quits";
  route_quit_signals([] {});
}

TEST(QuitSignals, WithoutARouteASignalEndsTheProcessAtOnce) {
  EXPECT_EXIT(
      {
        watch_quit_signals();
        route_quit_signals([] {});
        route_quit_signals({});  // as once the event loop has ended
        ::kill(::getpid(), SIGINT);
        std::this_thread::sleep_for(60s);
      },
      ::testing::ExitedWithCode(128 + SIGINT), "");
}

}  // namespace
}  // namespace orlavo
