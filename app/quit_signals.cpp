#include "app/quit_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include "base/child_process.h"
#include "base/temporary_files.h"

namespace orlavo {
namespace {

std::mutex g_mutex;
std::function<void()> g_quit;
bool g_holding = false;    // under g_mutex
bool g_held = false;       // a signal came while holding; under g_mutex

bool inherited_as_ignored(int signal) {
  struct sigaction current {};
  return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// The quit signals, less those the process was started with ignored: whoever
// started it asked for them to have no effect.
sigset_t quit_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    if (!inherited_as_ignored(signal)) sigaddset(&set, signal);
  return set;
}

[[noreturn]] void end_now(int signal) {
  end_children_for_good();
  remove_all_temporary_files();
  std::fflush(nullptr);
  ::_exit(128 + signal);
}

void wait_for_quit_signals(sigset_t set) {
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    // Called under the lock, so that once route_quit_signals() has returned
    // the previous action is not running any more.
    std::lock_guard lock(g_mutex);
    if (g_holding) {
      g_held = true;
      continue;
    }
    if (!g_quit) end_now(signal);
    try {
      g_quit();
    } catch (...) {
      // This thread must go on waiting: a later signal may still get through.
    }
  }
}

}  // namespace

void watch_quit_signals() {
  const sigset_t set = quit_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(wait_for_quit_signals, set).detach();
}

void hold_quit_signals() {
  std::lock_guard lock(g_mutex);
  g_holding = true;
}

void route_quit_signals(std::function<void()> quit) {
  std::lock_guard lock(g_mutex);
  g_quit = std::move(quit);
  g_holding = false;
  if (std::exchange(g_held, false) && g_quit) g_quit();
}

bool quit_signal_is_held() {
  std::lock_guard lock(g_mutex);
  return g_held;
}

}  // namespace orlavo
