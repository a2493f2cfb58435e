#pragma once
// The pasteboard on Linux: the CLIPBOARD selection through Qt's clipboard.
#include <memory>

#include "platform/pasteboard.h"

namespace orlavo {

// Every call runs on the Qt GUI thread. A call from another thread is handed
// to it and waited for, so the caller's own waits (between the paste steps)
// keep the event loop free to serve the clipboard to other applications.
// The event loop must be running for calls from other threads.
class QtPasteboard : public Pasteboard {
 public:
  QtPasteboard();
  ~QtPasteboard() override;

  // The clipboard as one item: each format with data, in the order listed,
  // leaving out the X11 protocol targets. No item for an empty clipboard.
  // Each format is fetched in a hand-off of its own, so the GUI thread
  // serves its events between two formats.
  PasteboardSnapshot items(const SnapshotLimits& limits) override;
  // The text is produced only when another client asks for it, which is how
  // a read is noticed. Marked for clipboard managers as a secret, so dictated
  // text does not pile up in clipboard histories.
  void set_string(const std::string& utf8, ReadNotice on_read) override;
  // Whether Orlavo still owns the CLIPBOARD selection with that text.
  bool holds_text() override;
  // The clipboard holds one item: the types of all items are merged, the
  // first of each name kept.
  bool restore(const std::vector<PasteboardItem>& items) override;
  bool keep_text() override;

 private:
  struct Offer;
  std::unique_ptr<Offer> offer_;  // touched on the GUI thread only
};

}  // namespace orlavo
