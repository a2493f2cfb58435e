#pragma once
// Handing work to the main thread, where AppKit objects live. Objective-C++
// only (blocks).
//
// Work goes through the main run loop in its common modes, which include the
// modes of a modal dialog and of an open menu: it runs also while an alert is
// open or the menu is being tracked. It waits in one queue (main_thread_queue.h),
// so it starts in the order it was queued, from all threads together, and a
// dialog that a piece of work opens doesn't hold back the work queued after it:
// that runs inside the dialog.
#import <Foundation/Foundation.h>
#include <CoreFoundation/CoreFoundation.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/macos/main_thread_queue.h"

namespace orlavo {

using MainThreadWork = void (^)(void);

// The one queue of the main thread; never destroyed, since other threads may
// still queue work while the process ends.
inline MainThreadQueue& main_thread_queue() {
  static MainThreadQueue* const queue = new MainThreadQueue([](MainThreadQueue::Work step) {
    CFRunLoopRef main_loop = CFRunLoopGetMain();
    CFRunLoopPerformBlock(main_loop, kCFRunLoopCommonModes, ^{
      step();
    });
    CFRunLoopWakeUp(main_loop);
  });
  return *queue;
}

// Queues `work` for the main thread, even when called on the main thread,
// behind everything queued before it.
inline void queue_on_main_thread(MainThreadWork work) {
  MainThreadWork kept = [work copy];  // the caller's block may live on its stack
  main_thread_queue().queue([kept] { kept(); });
}

// Runs `work` now when called on the main thread with nothing queued, else
// queues it there.
inline void on_main_thread(MainThreadWork work) {
  if ([NSThread isMainThread]) {
    MainThreadWork kept = [work copy];
    main_thread_queue().run_or_queue([kept] { kept(); });
  } else {
    queue_on_main_thread(work);
  }
}

// Runs `work` on the main thread and returns when it has run, also while a
// modal dialog is open there. `work` must not throw.
inline void on_main_thread_and_wait(MainThreadWork work) {
  if ([NSThread isMainThread]) {
    work();
    return;
  }
  struct Handover {
    std::mutex mutex;
    std::condition_variable ran;
    bool done = false;
  } handover;
  Handover* shared = &handover;  // lives until the block has signalled
  queue_on_main_thread(^{
    work();
    std::lock_guard lock(shared->mutex);
    shared->done = true;
    shared->ran.notify_all();
  });
  std::unique_lock lock(handover.mutex);
  handover.ran.wait(lock, [&] { return handover.done; });
}

// NSString from UTF-8; text that is not valid UTF-8 gives an empty string
// rather than nil, which AppKit setters reject with an exception.
inline NSString* ns_string(const std::string& utf8) {
  NSString* text = [[NSString alloc] initWithBytes:utf8.data() length:utf8.size() encoding:NSUTF8StringEncoding];
  return text ? text : @"";
}

inline std::string utf8_string(NSString* text) {
  const char* utf8 = text ? [text UTF8String] : nullptr;
  return utf8 ? std::string(utf8) : std::string();
}

}  // namespace orlavo
