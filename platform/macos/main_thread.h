#pragma once
// Handing work to the main thread, where AppKit objects live. Objective-C++
// only (blocks).
//
// Work goes through the main run loop in its common modes, which include the
// modes of a modal dialog and of an open menu: it runs also while an alert is
// open or the menu is being tracked, and a dialog that a piece of work opens
// doesn't hold back the work queued after it (Grand Central Dispatch's main
// queue is not served again until the block it is running returns).
#import <Foundation/Foundation.h>
#include <CoreFoundation/CoreFoundation.h>

#include <condition_variable>
#include <mutex>
#include <string>

namespace orlavo {

using MainThreadWork = void (^)(void);

// Queues `work` on the main run loop, even when called on the main thread,
// and wakes the loop so it runs soon. Work queued from one thread runs in the
// order it was queued.
inline void queue_on_main_thread(MainThreadWork work) {
  CFRunLoopRef main_loop = CFRunLoopGetMain();
  CFRunLoopPerformBlock(main_loop, kCFRunLoopCommonModes, work);
  CFRunLoopWakeUp(main_loop);
}

// Runs `work` now when called on the main thread, else queues it there.
inline void on_main_thread(MainThreadWork work) {
  if ([NSThread isMainThread]) work();
  else queue_on_main_thread(work);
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
