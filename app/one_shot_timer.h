#pragma once
// A timer that fires once, on one of the owner's DetachedThreads, unless
// cancelled first. cancel() takes effect at once, and destroying the threads'
// owner ends a waiting timer without firing it.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "app/detached_threads.h"

namespace orlavo {

class OneShotTimer {
 public:
  // `threads` must outlive every call to start() and cancel().
  OneShotTimer(DetachedThreads& threads, std::chrono::duration<double> delay, std::function<void()> action)
      : threads_(threads), delay_(delay), action_(std::move(action)) {}

  // Throws std::system_error when no thread can be made for the timer.
  void start() {
    const auto deadline = DetachedThreads::Clock::now() +
                          std::chrono::duration_cast<DetachedThreads::Clock::duration>(delay_);
    threads_.start([&threads = threads_, cancelled = cancelled_, deadline, action = action_] {
      if (threads.sleep_until(deadline, [&] { return cancelled->load(); })) action();
    });
  }

  // A timer that has already fired goes on with its action.
  void cancel() {
    cancelled_->store(true);
    threads_.wake();  // after the store, so the sleeper cannot miss it
  }

 private:
  DetachedThreads& threads_;
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
  std::chrono::duration<double> delay_;
  std::function<void()> action_;
};

}  // namespace orlavo
