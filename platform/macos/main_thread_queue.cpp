#include "platform/macos/main_thread_queue.h"

#include <utility>

namespace orlavo {

void MainThreadQueue::queue(Work work) {
  bool perform_step = false;
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(work));
    perform_step = !std::exchange(step_performed_, true);
  }
  if (perform_step) perform_([this] { run_next(); });
}

void MainThreadQueue::run_or_queue(Work work) {
  {
    std::lock_guard lock(mutex_);
    if (!waiting_.empty()) {
      waiting_.push_back(std::move(work));
      return;  // a step is on its way: the queue is never left without one
    }
  }
  work();
}

void MainThreadQueue::run_next() {
  Work next;
  bool more = false;
  {
    std::lock_guard lock(mutex_);
    step_performed_ = false;
    if (waiting_.empty()) return;
    next = std::move(waiting_.front());
    waiting_.pop_front();
    more = !waiting_.empty();
    step_performed_ = more;
  }
  if (more) perform_([this] { run_next(); });
  next();
}

}  // namespace orlavo
