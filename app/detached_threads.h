#pragma once
// Detached threads that are counted while they run. Quitting wakes their
// sleeps and waits a short while for them; destroying the owner wakes their
// sleeps and waits until none is left, so none of them outlives what it uses.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace orlavo {

class DetachedThreads {
 public:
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

  void start(std::function<void()> work) {
    auto state = state_;
    {
      std::lock_guard lock(state->mutex);
      ++state->running;
    }
    try {
      std::thread([state, work = std::move(work)] {
        work();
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
    std::unique_lock lock(state_->mutex);
    return !state_->changed.wait_for(lock, delay, [&] { return state_->ending; });
  }

  // Whether every thread started so far has ended within `limit`.
  bool wait_until_none(std::chrono::duration<double> limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->running == 0; });
  }

 private:
  // Shared with the threads, so the last one can still report after the
  // owner has stopped waiting.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    bool ending = false;
  };
  static void finished(State& state) {
    std::lock_guard lock(state.mutex);
    --state.running;
    state.changed.notify_all();
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace orlavo
