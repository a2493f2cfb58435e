#pragma once
// Handing work to the main thread, where AppKit objects live. Objective-C++
// only (blocks and Grand Central Dispatch).
#import <Foundation/Foundation.h>
#include <dispatch/dispatch.h>

#include <string>

namespace orlavo {

// Runs `work` now when called on the main thread, else queues it there. Work
// queued from one thread runs in the order it was queued.
inline void on_main_thread(dispatch_block_t work) {
  if ([NSThread isMainThread]) work();
  else dispatch_async(dispatch_get_main_queue(), work);
}

// Runs `work` on the main thread and returns when it has run. The main queue
// is served also while a modal alert is open, so this never waits for a
// dialog to close.
inline void on_main_thread_and_wait(dispatch_block_t work) {
  if ([NSThread isMainThread]) work();
  else dispatch_sync(dispatch_get_main_queue(), work);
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
