#pragma once
// Detached threads that are counted while they run. Quitting wakes their
// sleeps and waits a short while for them; destroying the owner, as a test
// does, wakes their sleeps and waits until none is left, so none of them
// outlives what it uses.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "app/app_log.h"

namespace orlavo {

class DetachedThreads {
 public:
  using Clock = std::chrono::steady_clock;

  DetachedThreads() = default;
  DetachedThreads(const DetachedThreads&) = delete;
  DetachedThreads& operator=(const DetachedThreads&) = delete;

  ~DetachedThreads() {
    end_sleeps();
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->running == 0; });
  }

  // Cuts every sleep short, now and later, so the threads end soon.
  void end_sleeps() {
    std::lock_guard lock(state_->mutex);
    state_->ending = true;
    state_->changed.notify_all();
  }

  // Runs `work` on a new detached thread. Whatever escapes it is logged, so
  // no thread can end the process. Throws std::system_error when no thread
  // can be made; nothing is left counted then.
  void start(std::function<void()> work) {
    auto state = state_;
    {
      std::lock_guard lock(state->mutex);
      ++state->running;
    }
    try {
      if (failing_starts_.load() > 0 && failing_starts_.fetch_sub(1) > 0)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread creation refused for the test");
      std::thread([state, work = std::move(work)] {
        run_catching(work);
        finished(*state);
      }).detach();
    } catch (...) {
      finished(*state);  // no thread: nothing to wait for
      throw;
    }
  }

  // A sleep of one of these threads. False when it was cut short because the
  // owner is being destroyed: the thread should end without further work.
  bool sleep_for(std::chrono::duration<double> delay) {
    return sleep_until(Clock::now() + std::chrono::duration_cast<Clock::duration>(delay), [] { return false; });
  }

  // Sleeps until `deadline`, or until `stop` (tested under this object's lock
  // whenever wake() is called) holds. False when cut short by either.
  bool sleep_until(Clock::time_point deadline, const std::function<bool()>& stop) {
    std::unique_lock lock(state_->mutex);
    return !state_->changed.wait_until(lock, deadline, [&] { return state_->ending || stop(); });
  }

  // Makes every sleeper test its `stop` again.
  void wake() {
    std::lock_guard lock(state_->mutex);
    state_->changed.notify_all();
  }

  // Whether every thread started so far has ended within `limit`.
  bool wait_until_none(std::chrono::duration<double> limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->running == 0; });
  }

  // For tests: the next `count` starts fail as they would when the system
  // has no thread left to give.
  void fail_starts_for_testing(int count) { failing_starts_ = count; }

 private:
  // Shared with the threads, so the last one can still report after the
  // owner has stopped waiting.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    bool ending = false;
  };
  static void run_catching(const std::function<void()>& work) noexcept {
    try {
      work();
    } catch (const std::exception& error) {
      log_line(std::string("A background thread failed: ") + error.what());
    } catch (...) {
      log_line("A background thread failed with an exception of unknown type");
    }
  }
  static void finished(State& state) {
    std::lock_guard lock(state.mutex);
    --state.running;
    state.changed.notify_all();
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::atomic<int> failing_starts_{0};
};

}  // namespace orlavo
