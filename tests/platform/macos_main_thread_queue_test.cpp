// The main thread's queue on a run loop that behaves as CoreFoundation's does
// with performed blocks: it takes every block waiting as one batch and runs
// them in turn, and a block that opens a dialog runs the loop again inside
// itself, where only blocks performed after the batch was taken are seen.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/macos/main_thread_queue.h"

namespace orlavo {
namespace {

class BatchRunLoop {
 public:
  void perform(std::function<void()> block) {
    std::lock_guard lock(mutex_);
    blocks_.push_back(std::move(block));
    performed_.notify_all();
  }

  // One turn: the batch waiting now, nothing performed while it runs.
  void run_batch() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(blocks_);
    }
    for (auto& block : batch) block();
  }

  // Turns until `done`; waits for blocks from other threads in between.
  void run_until(const std::function<bool()>& done) {
    while (!done()) {
      {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(performed_.wait_for(lock, std::chrono::seconds(30), [&] { return !blocks_.empty() || done(); }))
            << "no block came";
      }
      run_batch();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable performed_;
  std::deque<std::function<void()>> blocks_;
};

struct QueueOnLoop {
  BatchRunLoop loop;
  MainThreadQueue queue{[this](MainThreadQueue::Work step) { loop.perform(std::move(step)); }};
  std::vector<std::string> ran;  // main thread only

  MainThreadQueue::Work note(std::string name) {
    return [this, name] { ran.push_back(name); };
  }
};

TEST(MainThreadQueue, WorkQueuedBeforeAndDuringADialogRunsInsideItInOrder) {
  QueueOnLoop q;
  bool dialog_closed = false;
  q.queue.queue([&] {
    q.ran.push_back("dialog opens");
    q.queue.queue(q.note("queued while the dialog is open"));
    // The dialog's own loop, until the user closes it after three pieces of work.
    q.loop.run_until([&] { return q.ran.size() == 4; });
    dialog_closed = true;
    q.ran.push_back("dialog closed");
  });
  q.queue.queue(q.note("queued before the dialog opened, 1"));
  q.queue.queue(q.note("queued before the dialog opened, 2"));
  q.queue.queue(q.note("queued before the dialog opened, 3"));
  q.loop.run_until([&] { return dialog_closed && q.ran.size() == 6; });

  EXPECT_EQ(q.ran, (std::vector<std::string>{"dialog opens", "queued before the dialog opened, 1",
                                             "queued before the dialog opened, 2",
                                             "queued before the dialog opened, 3", "dialog closed",
                                             "queued while the dialog is open"}))
      << "work starts in the order queued, and a dialog holds none of it back";
}

TEST(MainThreadQueue, WorkFromSeveralThreadsRunsOnceEachInEachThreadsOrder) {
  QueueOnLoop q;
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&q, t] {
      for (int i = 0; i < kEach; ++i) q.queue.queue(q.note(std::to_string(t) + ":" + std::to_string(i)));
    });
  q.loop.run_until([&] { return q.ran.size() == kThreads * kEach; });
  for (auto& thread : threads) thread.join();
  q.loop.run_batch();  // a stray step would run here and find nothing

  ASSERT_EQ(q.ran.size(), static_cast<std::size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  for (const std::string& name : q.ran) {
    const int thread = std::stoi(name.substr(0, name.find(':')));
    const int index = std::stoi(name.substr(name.find(':') + 1));
    EXPECT_EQ(index, next[thread]++) << name;
  }
}

TEST(MainThreadQueue, RunOrQueueRunsAtOnceOnlyWhenNothingWaits) {
  QueueOnLoop q;
  q.queue.run_or_queue(q.note("nothing waiting: at once"));
  EXPECT_EQ(q.ran, std::vector<std::string>{"nothing waiting: at once"});

  q.queue.queue(q.note("queued"));
  q.queue.run_or_queue(q.note("behind the queued work"));
  EXPECT_EQ(q.ran.size(), 1u);
  q.loop.run_until([&] { return q.ran.size() == 3; });
  EXPECT_EQ(q.ran, (std::vector<std::string>{"nothing waiting: at once", "queued", "behind the queued work"}));
}

}  // namespace
}  // namespace orlavo
