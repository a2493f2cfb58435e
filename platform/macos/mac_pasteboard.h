#pragma once
// The general pasteboard through NSPasteboard, and Command+V through Quartz
// events.
#include <memory>

#include "platform/pasteboard.h"

namespace orlavo {

// Every call runs on the main thread; a call from another thread is handed
// to it and waited for. Throws std::runtime_error when the pasteboard refuses.
class MacPasteboard : public Pasteboard {
 public:
  MacPasteboard();
  ~MacPasteboard() override;

  // What a paste writes back afterwards (mac_pasteboard_snapshot): every item
  // with every type whose data is present, in the order listed, but none of
  // the items marked concealed. Gives up, saying why, when a file promise is
  // on the pasteboard or a limit is passed (the bytes are bounded by the
  // smaller of the two limits).
  PasteboardSnapshot items(const SnapshotLimits& limits) override;
  // clearContents, then one item whose NSPasteboardTypeString comes from a
  // data provider, so the text is produced when an application asks for it.
  // The same item is marked transient and concealed (the nspasteboard.org
  // types), so clipboard managers neither keep nor show dictated text; they
  // look at the types and skip it without asking for the text, which matters
  // because the pasteboard asks a provider only once.
  void set_string(const std::string& utf8, ReadNotice on_read) override;
  // Whether changeCount is still the one right after set_string.
  bool holds_text() override;
  // clearContents, then one new NSPasteboardItem per saved item with the
  // types in order, each written with its own writeObjects: call, all in one
  // turn of the main thread. Restored items carry no marks of ours.
  bool restore(const std::vector<PasteboardItem>& items) override;
  bool keep_text() override;

 private:
  struct Offer;
  std::unique_ptr<Offer> offer_;  // main thread only
};

// The key that types "v" with Command held in the current keyboard layout
// (key code 9, the V position, in most layouts and whenever the layout can't
// tell), down and up, made from an event source with the HID system's state,
// with the flags set to exactly Command, posted at the HID tap. Made and
// posted on the main thread; a call from another thread waits for it.
class MacPasteKeystroke : public PasteKeystroke {
 public:
  std::string post_paste() override;  // "Command+V"
};

}  // namespace orlavo
