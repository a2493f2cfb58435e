#pragma once
// The pasteboard on Linux: the CLIPBOARD selection through Qt's clipboard.
#include "platform/pasteboard.h"

namespace orlavo {

// Every call runs on the Qt GUI thread. A call from another thread is handed
// to it and waited for, so the caller's own waits (between the paste steps)
// keep the event loop free to serve the clipboard to other applications.
// The event loop must be running for calls from other threads.
class QtPasteboard : public Pasteboard {
 public:
  // The clipboard as one item: each format with data, in the order listed,
  // leaving out the X11 protocol targets. No item for an empty clipboard.
  std::vector<PasteboardItem> items() override;
  void clear_contents() override;
  // Marked for clipboard managers as a secret, so dictated text does not
  // pile up in clipboard histories.
  void set_string(const std::string& utf8) override;
  // The clipboard holds one item: writing replaces what is there.
  void write_item(const PasteboardItem& item) override;
};

}  // namespace orlavo
