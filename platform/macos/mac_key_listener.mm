#include "platform/macos/mac_key_listener.h"

#import <Foundation/Foundation.h>
#include <ApplicationServices/ApplicationServices.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/macos/mac_keys.h"
#include "settings/debug_log.h"

namespace orlavo {

static_assert(mac_flags::caps_lock == kCGEventFlagMaskAlphaShift);
static_assert(mac_flags::shift == kCGEventFlagMaskShift);
static_assert(mac_flags::control == kCGEventFlagMaskControl);
static_assert(mac_flags::option == kCGEventFlagMaskAlternate);
static_assert(mac_flags::command == kCGEventFlagMaskCommand);
static_assert(mac_flags::fn == kCGEventFlagMaskSecondaryFn);

namespace {

const char* const kRefusedLog =
    "Key listener: the system refused the keyboard event tap (Input Monitoring or Accessibility not granted)";
const char* const kNoInputMonitoringLog =
    "Key listener: Input Monitoring is not granted; an event tap would be made but get no key events";
const char* const kRefusedHint =
    "⚠️ 快捷鍵無法使用：請在「系統設定 → 隱私權與安全性 → 輸入監控」中允許 Orlavo，然後重新啟動 Orlavo";

// What the key typed, read from the event itself, where the window server put
// it: asking the keyboard layout (the input-source interfaces) is allowed on
// the main thread only, and this runs on the listener's thread.
std::optional<std::string> character_of(CGEventRef event) {
  UniChar units[8];
  UniCharCount length = 0;
  CGEventKeyboardGetUnicodeString(event, 8, &length, units);
  return mac_printable_character(std::u16string(units, units + length));
}

void log_handler_failure(const std::string& what) {
  try {
    append_debug_log(stamped("Key listener: handler failed: " + what + "\n"));
  } catch (...) {
    // Nothing may end the listener thread early; the log is best effort here.
  }
}

}  // namespace

struct MacKeyListener::Session {
  KeyHandler on_press, on_release;
  CFMachPortRef tap = nullptr;
  CFRunLoopSourceRef source = nullptr;
  CFRunLoopRef loop = nullptr;  // the listener thread's, once it runs
  ModifierKeys modifiers;       // listener thread only
  std::thread thread;
  std::atomic<bool> stopping = false;

  std::mutex loop_mutex;
  std::condition_variable loop_known;

  ~Session() {
    if (tap) CFMachPortInvalidate(tap);
    if (source) CFRelease(source);
    if (tap) CFRelease(tap);
    if (loop) CFRelease(loop);
  }

  void deliver(const KeyTransition& transition) {
    try {
      (transition.press ? on_press : on_release)(transition.key);
    } catch (const std::exception& failure) {
      log_handler_failure(failure.what());
    } catch (...) {
      log_handler_failure("unknown exception");
    }
  }

  void handle(CGEventType type, CGEventRef event) {
    const auto keycode = static_cast<std::uint16_t>(CGEventGetIntegerValueField(event, kCGKeyboardEventKeycode));
    switch (type) {
      case kCGEventKeyDown:
        deliver({mac_key_identity(keycode, character_of(event)), true});
        break;
      case kCGEventKeyUp:
        deliver({mac_key_identity(keycode, character_of(event)), false});
        break;
      case kCGEventFlagsChanged:
        for (const KeyTransition& transition : modifiers.flags_changed(keycode, CGEventGetFlags(event)))
          deliver(transition);
        break;
      default:
        break;
    }
  }

  static CGEventRef on_event(CGEventTapProxy, CGEventType type, CGEventRef event, void* user_info) {
    auto* session = static_cast<Session*>(user_info);
    // The system switches a tap off when it thinks the tap too slow, or on
    // some user input; it is switched back on at once.
    if (type == kCGEventTapDisabledByTimeout || type == kCGEventTapDisabledByUserInput) {
      CGEventTapEnable(session->tap, true);
      return event;
    }
    if (!session->stopping) {
      @autoreleasepool {
        session->handle(type, event);
      }
    }
    return event;  // listen-only: the event goes on unchanged whatever we return
  }

  void run() {
    CFRunLoopRef current = CFRunLoopGetCurrent();
    CFRunLoopAddSource(current, source, kCFRunLoopCommonModes);
    CGEventTapEnable(tap, true);
    {
      std::lock_guard lock(loop_mutex);
      CFRetain(current);
      loop = current;
    }
    loop_known.notify_all();
    while (!stopping) {
      if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 3600, false) == kCFRunLoopRunFinished) break;
    }
    CGEventTapEnable(tap, false);
    CFRunLoopRemoveSource(current, source, kCFRunLoopCommonModes);
  }
};

MacKeyListener::MacKeyListener() = default;

MacKeyListener::~MacKeyListener() {
  stop();
  std::lock_guard lock(mutex_);
  if (session_ && session_->thread.joinable()) session_->thread.join();
  session_.reset();
}

void MacKeyListener::start(KeyHandler on_press, KeyHandler on_release) {
  std::lock_guard lock(mutex_);
  if (session_) return;
  auto session = std::make_unique<Session>();
  session->on_press = std::move(on_press);
  session->on_release = std::move(on_release);

  // Without Input Monitoring the tap is still made, but key events are kept
  // from it, so hotkeys and capture would silently do nothing. The request
  // shows the system's prompt the first time and adds Orlavo to the list.
  if (!CGPreflightListenEventAccess()) {
    CGRequestListenEventAccess();
    throw KeyListenerRefused(kNoInputMonitoringLog, kRefusedHint);
  }

  const CGEventMask events = CGEventMaskBit(kCGEventKeyDown) | CGEventMaskBit(kCGEventKeyUp) |
                             CGEventMaskBit(kCGEventFlagsChanged);
  session->tap = CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, kCGEventTapOptionListenOnly, events,
                                  &Session::on_event, session.get());
  if (!session->tap) throw KeyListenerRefused(kRefusedLog, kRefusedHint);
  session->source = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, session->tap, 0);
  if (!session->source) throw std::runtime_error("Key listener: cannot make a run loop source for the event tap");

  Session* running = session.get();
  session->thread = std::thread([running] { running->run(); });
  // stop() needs the thread's run loop; wait until it is known.
  std::unique_lock loop_lock(session->loop_mutex);
  session->loop_known.wait(loop_lock, [running] { return running->loop != nullptr; });
  loop_lock.unlock();
  session_ = std::move(session);
}

void MacKeyListener::stop() {
  std::lock_guard lock(mutex_);
  if (!session_ || session_->stopping.exchange(true)) return;
  // Performed by the listener's run loop, even when it is not yet running:
  // the block waits in the loop and stops it as soon as it runs.
  CFRunLoopRef loop = session_->loop;
  CFRunLoopPerformBlock(loop, kCFRunLoopDefaultMode, ^{
    CFRunLoopStop(CFRunLoopGetCurrent());
  });
  CFRunLoopWakeUp(loop);
  if (session_->thread.get_id() == std::this_thread::get_id()) return;
  session_->thread.join();
  session_.reset();
}

}  // namespace orlavo
