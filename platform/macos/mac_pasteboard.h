#pragma once
// The general pasteboard through NSPasteboard, and Command+V through Quartz
// events.
#include "platform/pasteboard.h"

namespace orlavo {

// Every call runs on the main thread; a call from another thread is handed
// to it and waited for. Throws std::runtime_error when the pasteboard refuses.
class MacPasteboard : public Pasteboard {
 public:
  // What a paste writes back afterwards (mac_pasteboard_snapshot): every item
  // with every type whose data is present, in the order listed, but none of
  // the items marked concealed, and nothing at all when a file promise is on
  // the pasteboard or the contents are too large to hold.
  std::vector<PasteboardItem> items() override;
  void clear_contents() override;
  // setString:forType: with NSPasteboardTypeString. The same item is marked
  // transient and concealed (the nspasteboard.org types), so clipboard
  // managers neither keep nor show dictated text.
  void set_string(const std::string& utf8) override;
  // One new NSPasteboardItem with the types in order, written with one
  // writeObjects: call. Restored items carry no marks of ours.
  void write_item(const PasteboardItem& item) override;
};

// The key that types "v" with Command held in the current keyboard layout
// (key code 9, the V position, in most layouts and whenever the layout can't
// tell), down and up, made from an event source with the HID system's state,
// with the flags set to exactly Command, posted at the HID tap. Made and
// posted on the main thread; a call from another thread waits for it.
class MacPasteKeystroke : public PasteKeystroke {
 public:
  void post_paste() override;
};

}  // namespace orlavo
