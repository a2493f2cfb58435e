#include "platform/macos/mac_pasteboard.h"

#import <AppKit/AppKit.h>
#include <ApplicationServices/ApplicationServices.h>
#include <Carbon/Carbon.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "platform/macos/mac_keys.h"
#include "platform/macos/mac_pasteboard_snapshot.h"
#include "platform/macos/main_thread.h"

// Hands out the dictated text when an application asks for it, and tells
// the paste that it did. The item holding it may outlive the paste, so it
// owns its copy of the notice.
@interface OrlavoTextProvider : NSObject <NSPasteboardItemDataProvider> {
  NSString* _text;
  orlavo::Pasteboard::ReadNotice* _notice;
}
- (instancetype)initWithText:(NSString*)text notice:(orlavo::Pasteboard::ReadNotice)notice;
- (NSString*)text;
@end

@implementation OrlavoTextProvider

- (instancetype)initWithText:(NSString*)text notice:(orlavo::Pasteboard::ReadNotice)notice {
  if ((self = [super init])) {
    _text = [text copy];
    _notice = new orlavo::Pasteboard::ReadNotice(std::move(notice));
  }
  return self;
}

- (void)dealloc {
  delete _notice;
#if !__has_feature(objc_arc)
  [_text release];
  [super dealloc];
#endif
}

- (NSString*)text {
  return _text;
}

- (void)pasteboard:(NSPasteboard*)pasteboard item:(NSPasteboardItem*)item provideDataForType:(NSString*)type {
  (void)pasteboard;
  [item setString:_text forType:type];
  if (*_notice) (*_notice)();
}

@end

namespace orlavo {
namespace {

NSData* ns_data(const std::string& bytes) { return [NSData dataWithBytes:bytes.data() length:bytes.size()]; }

std::string bytes_of(NSData* data) {
  return std::string(static_cast<const char*>(data.bytes), static_cast<std::size_t>(data.length));
}

// What the system lets this program read of the general pasteboard. Built
// with an SDK that lacks the setting, a system that has it is taken to ask.
PasteboardAccess access_of(NSPasteboard* pasteboard) {
#if defined(__MAC_OS_X_VERSION_MAX_ALLOWED) && __MAC_OS_X_VERSION_MAX_ALLOWED >= 150400
  if (@available(macOS 15.4, *)) {
    switch (pasteboard.accessBehavior) {
      case NSPasteboardAccessBehaviorDefault:
        return PasteboardAccess::default_behavior;
      case NSPasteboardAccessBehaviorAlwaysAllow:
        return PasteboardAccess::always_allow;
      case NSPasteboardAccessBehaviorAlwaysDeny:
        return PasteboardAccess::always_deny;
      case NSPasteboardAccessBehaviorAsk:
      default:
        return PasteboardAccess::ask;
    }
  }
  return PasteboardAccess::no_setting;
#else
  (void)pasteboard;
  const NSOperatingSystemVersion privacy_setting{15, 4, 0};
  return [[NSProcessInfo processInfo] isOperatingSystemAtLeastVersion:privacy_setting] ? PasteboardAccess::ask
                                                                                        : PasteboardAccess::no_setting;
#endif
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

// The provider of the last set_string and the changeCount right after it.
struct MacPasteboard::Offer {
  OrlavoTextProvider* provider = nil;
  NSInteger change_count = -1;

  bool on_pasteboard() const {
    return provider && [NSPasteboard generalPasteboard].changeCount == change_count;
  }
};

MacPasteboard::MacPasteboard() : offer_(std::make_unique<Offer>()) {}
MacPasteboard::~MacPasteboard() = default;

PasteboardSnapshot MacPasteboard::items(const SnapshotLimits& limits) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limits.time);
  const std::size_t type_limit = limits.types;
  const std::size_t byte_limit = std::min(limits.bytes, kPasteboardSnapshotLimit);
  __block PasteboardSnapshot snapshot;
  __block bool needs_consent = false;
  on_main("reading the pasteboard", ^{
    NSPasteboard* pasteboard = [NSPasteboard generalPasteboard];
    const PasteboardAccess access = access_of(pasteboard);
    if (!pasteboard_reads_allowed(access)) {
      needs_consent = true;
      snapshot.incomplete = pasteboard_snapshot_refusal({}, access);
      return;
    }
    // Only the types are looked at before deciding whether to read.
    NSArray<NSPasteboardItem*>* items = pasteboard.pasteboardItems;
    std::vector<std::vector<std::string>> types;
    std::size_t type_count = 0;
    for (NSPasteboardItem* item in items) {
      types.emplace_back();
      for (NSString* type in item.types) types.back().push_back(utf8_string(type));
      type_count += types.back().size();
    }
    snapshot.incomplete = pasteboard_snapshot_refusal(types, access);
    if (snapshot.incomplete.empty() && type_count > type_limit)
      snapshot.incomplete = "more than " + std::to_string(type_limit) + " types";
    if (!snapshot.incomplete.empty()) return;

    std::size_t taken = 0;
    bool late = false;
    snapshot.items = mac_pasteboard_snapshot(
        types,
        [&](std::size_t index, const std::string& type) -> std::optional<std::string> {
          if (Clock::now() > deadline) {
            late = true;
            return std::nullopt;
          }
          NSData* data = [[items objectAtIndex:index] dataForType:ns_string(type)];
          if (!data) return std::nullopt;
          taken += data.length;
          return bytes_of(data);
        },
        byte_limit);
    if (taken > byte_limit) snapshot.incomplete = "more than " + std::to_string(byte_limit) + " bytes";
    else if (late) snapshot.incomplete = "the pasteboard answered too slowly";
    if (!snapshot.incomplete.empty()) snapshot.items.clear();
  });
  if (needs_consent) consent_missing_ = true;
  return snapshot;
}

void MacPasteboard::set_string(const std::string& utf8, ReadNotice on_read) {
  const std::string* text = &utf8;
  ReadNotice* notice = &on_read;
  Offer* offer = offer_.get();
  on_main("putting the text on the pasteboard", ^{
    NSPasteboard* pasteboard = [NSPasteboard generalPasteboard];
    [pasteboard clearContents];
    OrlavoTextProvider* provider = [[OrlavoTextProvider alloc] initWithText:ns_string(*text)
                                                                     notice:std::move(*notice)];
    NSPasteboardItem* item = [[NSPasteboardItem alloc] init];
    if (![item setDataProvider:provider forTypes:@[ NSPasteboardTypeString ]])
      [NSException raise:NSGenericException format:@"setDataProvider:forTypes: was refused"];
    [item setData:[NSData data] forType:ns_string(std::string(kTransientPasteboardType))];
    [item setData:[NSData data] forType:ns_string(std::string(kConcealedPasteboardType))];
    if (![pasteboard writeObjects:@[ item ]])
      [NSException raise:NSGenericException format:@"writeObjects: was refused"];
    offer->provider = provider;  // kept alive while it may be asked
    offer->change_count = pasteboard.changeCount;
  });
}

bool MacPasteboard::holds_text() {
  __block bool holds = false;
  Offer* offer = offer_.get();
  on_main("looking at the pasteboard", ^{
    holds = offer->on_pasteboard();
  });
  return holds;
}

bool MacPasteboard::restore(const std::vector<PasteboardItem>& saved) {
  const std::vector<PasteboardItem>* items = &saved;
  Offer* offer = offer_.get();
  __block bool restored = false;
  on_main("restoring the pasteboard", ^{
    if (!offer->on_pasteboard()) return;
    NSPasteboard* pasteboard = [NSPasteboard generalPasteboard];
    [pasteboard clearContents];
    for (const PasteboardItem& types : *items) {
      NSPasteboardItem* item = [[NSPasteboardItem alloc] init];
      for (const auto& [type, data] : types) [item setData:ns_data(data) forType:ns_string(type)];
      if (![pasteboard writeObjects:@[ item ]])
        [NSException raise:NSGenericException format:@"writeObjects: was refused"];
    }
    offer->provider = nil;
    restored = true;
  });
  return restored;
}

bool MacPasteboard::keep_text() {
  Offer* offer = offer_.get();
  __block bool kept = false;
  on_main("leaving the text on the pasteboard", ^{
    if (!offer->on_pasteboard()) return;
    NSPasteboard* pasteboard = [NSPasteboard generalPasteboard];
    [pasteboard clearContents];
    if (![pasteboard setString:offer->provider.text forType:NSPasteboardTypeString])
      [NSException raise:NSGenericException format:@"setString:forType: was refused"];
    offer->provider = nil;
    kept = true;
  });
  return kept;
}

std::string MacPasteboard::consent_notice_once() {
  if (!consent_missing_ || consent_told_.exchange(true)) return {};
  return kConsentNotice;
}

// Why Command+V must not be posted now, as the log and the status line say
// it; none when it may.
MacPasteKeystroke::Refusal MacPasteKeystroke::refusal_now() {
  // The keystroke would go to the dialog, in front and key: the text would
  // land in its field.
  if (NSApp.modalWindow)
    return {"Command+V not posted: an Orlavo dialog is open and would receive it", kDialogOpenStatus};
  // Without the permission the system drops posted events without a word.
  if (!CGPreflightPostEventAccess())
    return {"Command+V not posted: posting key events is not allowed (Accessibility is off for Orlavo)",
            kNotAllowedStatus};
  return {};
}

SentKeystroke MacPasteKeystroke::post_paste() {
  // On the main thread: the first keyboard event a process makes sets up
  // keyboard translation, which asserts that it runs there. Only the flags
  // carry Command; no event is posted for the Command key.
  __block Refusal refusal;
  __block std::chrono::steady_clock::time_point first_key;
  on_main("posting Command+V", ^{
    refusal = refusal_now();
    if (!refusal.log.empty()) return;
    const CommandLayer layer;
    const PasteKeyEvents events(mac_paste_keycode([&layer](std::uint16_t keycode) { return layer.typed(keycode); }));
    first_key = std::chrono::steady_clock::now();
    events.post();
  });
  {
    std::lock_guard lock(mutex_);
    last_refusal_status_ = refusal.status;
  }
  if (!refusal.log.empty()) throw std::runtime_error(refusal.log);
  return {"Command+V", first_key};
}

std::string MacPasteKeystroke::refusal_status() {
  std::lock_guard lock(mutex_);
  return last_refusal_status_;
}

}  // namespace orlavo
