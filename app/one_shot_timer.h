#pragma once
// A timer that fires once on a thread of its own unless cancelled first.
// The thread waits on a condition variable, so cancel() takes effect at once,
// and it is detached: nothing ever waits for it to end.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace orlavo {

class OneShotTimer {
 public:
  OneShotTimer(std::chrono::duration<double> delay, std::function<void()> action)
      : state_(std::make_shared<State>()), delay_(delay), action_(std::move(action)) {}

  void start() {
    auto state = state_;
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay_);
    std::thread([state, deadline, action = action_] {
      {
        std::unique_lock lock(state->mutex);
        if (state->changed.wait_until(lock, deadline, [&] { return state->cancelled; })) return;
        state->fired = true;
      }
      action();
    }).detach();
  }

  // A timer that has already fired goes on with its action.
  void cancel() {
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
    state_->changed.notify_all();
  }

  bool fired() const {
    std::lock_guard lock(state_->mutex);
    return state_->fired;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
    bool fired = false;
  };
  std::shared_ptr<State> state_;
  std::chrono::duration<double> delay_;
  std::function<void()> action_;
};

}  // namespace orlavo
