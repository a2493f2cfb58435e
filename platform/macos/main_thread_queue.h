#pragma once
// The order in which work handed to the main thread runs. Plain C++, so that
// it is built and tested on every platform; main_thread.h connects it to the
// main run loop.
//
// CoreFoundation runs the blocks performed on a run loop in batches: it takes
// every block waiting, then runs them one after the other. A block that opens
// a dialog runs the run loop again inside itself, and that inner loop sees only
// the blocks performed since the batch was taken; the rest of its own batch
// waits until the dialog has closed. Performing each piece of work as a block
// of its own would let later work overtake earlier work, and hold earlier work
// back for as long as a dialog stays open.
//
// So the work waits in one queue of ours, and one performed block at a time
// takes the next piece from it. Before that piece runs, the block for the one
// after it is performed already, where a dialog's inner loop finds it.
#include <deque>
#include <functional>
#include <mutex>

namespace orlavo {

class MainThreadQueue {
 public:
  using Work = std::function<void()>;
  // Hands `step` to the main run loop, to be run there once.
  using Perform = std::function<void(Work step)>;

  explicit MainThreadQueue(Perform perform) : perform_(std::move(perform)) {}
  MainThreadQueue(const MainThreadQueue&) = delete;
  MainThreadQueue& operator=(const MainThreadQueue&) = delete;

  // Any thread. Work starts in the order it was queued, from all threads
  // together; work queued while a dialog is open starts inside the dialog.
  void queue(Work work);
  // Main thread only: runs `work` at once when nothing is waiting, else
  // queues it behind what is.
  void run_or_queue(Work work);

 private:
  void run_next();

  Perform perform_;
  std::mutex mutex_;
  std::deque<Work> waiting_;  // under mutex_
  bool step_performed_ = false;  // a run_next is on its way to the run loop; under mutex_
};

}  // namespace orlavo
