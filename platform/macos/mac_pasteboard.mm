#include "platform/macos/mac_pasteboard.h"

#import <AppKit/AppKit.h>
#include <ApplicationServices/ApplicationServices.h>

#include <stdexcept>

#include "platform/macos/main_thread.h"

namespace orlavo {
namespace {

constexpr CGKeyCode kKeyV = 9;  // kVK_ANSI_V

// The markers of nspasteboard.org, read by clipboard managers.
NSString* const kTransientType = @"org.nspasteboard.TransientType";
NSString* const kConcealedType = @"org.nspasteboard.ConcealedType";

NSData* ns_data(const std::string& bytes) { return [NSData dataWithBytes:bytes.data() length:bytes.size()]; }

std::string bytes_of(NSData* data) {
  return std::string(static_cast<const char*>(data.bytes), static_cast<std::size_t>(data.length));
}

// Runs `work` on the main thread and rethrows there any failure, Objective-C
// exceptions included, as std::runtime_error on the calling thread.
void on_main(const char* what, void (^work)(void)) {
  __block std::string failure;
  on_main_thread_and_wait(^{
    @autoreleasepool {
      @try {
        work();
      } @catch (NSException* exception) {
        failure = std::string(what) + ": " + utf8_string(exception.reason);
      }
    }
  });
  if (!failure.empty()) throw std::runtime_error(failure);
}

// A key event of V made without an event source, so that no modifier the
// user holds leaks into it; Command is in its flags and nothing else.
struct PasteKeyEvent {
  CGEventRef event;
  explicit PasteKeyEvent(bool down) : event(CGEventCreateKeyboardEvent(nullptr, kKeyV, down)) {
    if (!event) throw std::runtime_error("CGEventCreateKeyboardEvent failed");
    CGEventSetFlags(event, kCGEventFlagMaskCommand);
  }
  ~PasteKeyEvent() { CFRelease(event); }
  PasteKeyEvent(const PasteKeyEvent&) = delete;
  PasteKeyEvent& operator=(const PasteKeyEvent&) = delete;
};

}  // namespace

std::vector<PasteboardItem> MacPasteboard::items() {
  __block std::vector<PasteboardItem> saved;
  on_main("reading the pasteboard", ^{
    for (NSPasteboardItem* item in [NSPasteboard generalPasteboard].pasteboardItems) {
      PasteboardItem kept;
      for (NSString* type in item.types) {
        NSData* data = [item dataForType:type];
        if (data.length > 0) kept.emplace_back(utf8_string(type), bytes_of(data));
      }
      if (!kept.empty()) saved.push_back(std::move(kept));
    }
  });
  return saved;
}

void MacPasteboard::clear_contents() {
  on_main("clearing the pasteboard", ^{
    [[NSPasteboard generalPasteboard] clearContents];
  });
}

void MacPasteboard::set_string(const std::string& utf8) {
  const std::string* text = &utf8;
  on_main("putting the text on the pasteboard", ^{
    NSPasteboard* pasteboard = [NSPasteboard generalPasteboard];
    if (![pasteboard setString:ns_string(*text) forType:NSPasteboardTypeString])
      [NSException raise:NSGenericException format:@"setString:forType: was refused"];
    // Both marks go onto the item that setString:forType: made.
    [pasteboard setData:[NSData data] forType:kTransientType];
    [pasteboard setData:[NSData data] forType:kConcealedType];
  });
}

void MacPasteboard::write_item(const PasteboardItem& saved) {
  const PasteboardItem* types = &saved;
  on_main("restoring the pasteboard", ^{
    NSPasteboardItem* item = [[NSPasteboardItem alloc] init];
    for (const auto& [type, data] : *types) [item setData:ns_data(data) forType:ns_string(type)];
    if (![[NSPasteboard generalPasteboard] writeObjects:@[ item ]])
      [NSException raise:NSGenericException format:@"writeObjects: was refused"];
  });
}

void MacPasteKeystroke::post_paste() {
  // Both are made before either is posted, so a failure never leaves V down.
  // Only the flags carry Command; no event is posted for the Command key.
  const PasteKeyEvent down(true), up(false);
  CGEventPost(kCGHIDEventTap, down.event);
  CGEventPost(kCGHIDEventTap, up.event);
}

}  // namespace orlavo
