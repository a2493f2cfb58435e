#include "platform/macos/mac_pasteboard.h"

#import <AppKit/AppKit.h>
#include <ApplicationServices/ApplicationServices.h>
#include <Carbon/Carbon.h>

#include <stdexcept>

#include "platform/macos/mac_keys.h"
#include "platform/macos/mac_pasteboard_snapshot.h"
#include "platform/macos/main_thread.h"

namespace orlavo {
namespace {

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
        try {
          work();
        } catch (const std::exception& error) {
          failure = std::string(what) + ": " + error.what();
        }
      } @catch (NSException* exception) {
        failure = std::string(what) + ": " + utf8_string(exception.reason);
      }
    }
  });
  if (!failure.empty()) throw std::runtime_error(failure);
}

// What a key types with Command held in the current ASCII-capable keyboard
// layout (under an input method such as Zhuyin, the layout it types Latin
// letters with). Main thread only: the input-source interfaces require it.
class CommandLayer {
 public:
  CommandLayer() : source_(TISCopyCurrentASCIICapableKeyboardLayoutInputSource()) {
    if (!source_) return;
    const auto data = static_cast<CFDataRef>(TISGetInputSourceProperty(source_, kTISPropertyUnicodeKeyLayoutData));
    if (data) layout_ = reinterpret_cast<const UCKeyboardLayout*>(CFDataGetBytePtr(data));
  }
  ~CommandLayer() {
    if (source_) CFRelease(source_);
  }
  CommandLayer(const CommandLayer&) = delete;
  CommandLayer& operator=(const CommandLayer&) = delete;

  std::u16string typed(std::uint16_t keycode) const {
    if (!layout_) return {};
    UInt32 dead_key_state = 0;
    UniChar units[4];
    UniCharCount length = 0;
    const UInt32 command_held = (cmdKey >> 8) & 0xFF;  // the modifier state is given shifted right by 8
    const OSStatus status = UCKeyTranslate(layout_, keycode, kUCKeyActionDown, command_held, LMGetKbdType(),
                                           kUCKeyTranslateNoDeadKeysMask, &dead_key_state, 4, &length, units);
    return status == noErr ? std::u16string(units, units + length) : std::u16string();
  }

 private:
  TISInputSourceRef source_;
  const UCKeyboardLayout* layout_ = nullptr;
};

// Command+V down and up, made from an event source with the state of the
// HID system (so they carry the keyboard type), with the flags set to exactly
// Command: no modifier the user holds leaks into them. All three are made
// before anything is posted, so a failure never leaves V down.
class PasteKeyEvents {
 public:
  explicit PasteKeyEvents(CGKeyCode v) : source_(CGEventSourceCreate(kCGEventSourceStateHIDSystemState)) {
    if (!source_) throw std::runtime_error("CGEventSourceCreate failed");
    down_ = CGEventCreateKeyboardEvent(source_, v, true);
    up_ = CGEventCreateKeyboardEvent(source_, v, false);
    if (!down_ || !up_) {
      release();
      throw std::runtime_error("CGEventCreateKeyboardEvent failed");
    }
    CGEventSetFlags(down_, kCGEventFlagMaskCommand);
    CGEventSetFlags(up_, kCGEventFlagMaskCommand);
  }
  ~PasteKeyEvents() { release(); }
  PasteKeyEvents(const PasteKeyEvents&) = delete;
  PasteKeyEvents& operator=(const PasteKeyEvents&) = delete;

  void post() const {
    CGEventPost(kCGHIDEventTap, down_);
    CGEventPost(kCGHIDEventTap, up_);
  }

 private:
  void release() {
    if (down_) CFRelease(down_);
    if (up_) CFRelease(up_);
    if (source_) CFRelease(source_);
    down_ = up_ = nullptr;
    source_ = nullptr;
  }
  CGEventSourceRef source_;
  CGEventRef down_ = nullptr;
  CGEventRef up_ = nullptr;
};

}  // namespace

std::vector<PasteboardItem> MacPasteboard::items() {
  __block std::vector<PasteboardItem> saved;
  on_main("reading the pasteboard", ^{
    NSArray<NSPasteboardItem*>* items = [NSPasteboard generalPasteboard].pasteboardItems;
    std::vector<std::vector<std::string>> types;
    for (NSPasteboardItem* item in items) {
      types.emplace_back();
      for (NSString* type in item.types) types.back().push_back(utf8_string(type));
    }
    saved = mac_pasteboard_snapshot(types, [items](std::size_t index, const std::string& type) {
      NSData* data = [[items objectAtIndex:index] dataForType:ns_string(type)];
      return data ? std::optional<std::string>(bytes_of(data)) : std::nullopt;
    });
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
    [pasteboard setData:[NSData data] forType:ns_string(std::string(kTransientPasteboardType))];
    [pasteboard setData:[NSData data] forType:ns_string(std::string(kConcealedPasteboardType))];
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
  // On the main thread: the first keyboard event a process makes sets up
  // keyboard translation, which asserts that it runs there. Only the flags
  // carry Command; no event is posted for the Command key.
  on_main("posting Command+V", ^{
    const CommandLayer layer;
    const PasteKeyEvents events(mac_paste_keycode([&layer](std::uint16_t keycode) { return layer.typed(keycode); }));
    events.post();
  });
}

}  // namespace orlavo
