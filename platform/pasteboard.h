#pragma once
// The general pasteboard (the CLIPBOARD selection on X11) and the synthetic
// paste keystroke. Every call throws std::exception on failure.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace orlavo {

// One pasteboard item: its types in order, each with its data.
using PasteboardItem = std::vector<std::pair<std::string, std::string>>;

// How much of the pasteboard a snapshot may take before it gives up: a huge
// image or an owner that never answers must not hold up the paste (or the
// thread the pasteboard runs on) for long.
struct SnapshotLimits {
  std::size_t types = 48;         // over all items
  std::size_t bytes = 32u << 20;  // over all items
  std::chrono::duration<double> time{};  // the whole snapshot (Timing::paste_snapshot_limit)
};

struct PasteboardSnapshot {
  std::vector<PasteboardItem> items;
  // Empty when everything was taken; otherwise why not (the items are then
  // only part of the content and must not be written back).
  std::string incomplete;
};

class Pasteboard {
 public:
  // Told, on any thread, each time another application takes the text put on
  // with set_string. It may be called after the paste that set it is over, so
  // it must own what it uses.
  using ReadNotice = std::function<void()>;

  virtual ~Pasteboard() = default;

  // Every type that carries data, of every item, in the order listed, until
  // one of the limits is passed.
  virtual PasteboardSnapshot items(const SnapshotLimits& limits) = 0;

  // Replaces the content with the text as a plain string, marked transient for
  // clipboard managers where the desktop has such a mark. The text is handed
  // out only when an application asks for it, and each time that happens
  // `on_read` is told (when it is set).
  virtual void set_string(const std::string& utf8, ReadNotice on_read) = 0;

  // Whether the pasteboard still holds the text of the last set_string, that
  // is, nobody (the user, another application) has put anything on since.
  virtual bool holds_text() = 0;

  // Replaces the text of the last set_string with these items in one step, so
  // no paste can find the pasteboard empty in between. Only while it holds
  // that text: returns false, and changes nothing, once it does not.
  virtual bool restore(const std::vector<PasteboardItem>& items) = 0;

  // Leaves the text of the last set_string on the pasteboard for good: puts it
  // on again without the transient mark, so clipboard histories keep it. Only
  // while it holds that text; returns whether it did.
  virtual bool keep_text() = 0;
};

// A paste keystroke that went out.
struct SentKeystroke {
  std::string name;  // as the log names it, for example "Control+Shift+V (terminal: XTerm)"
  // Taken right before the first key event was sent, after any set-up: a
  // clipboard manager reading before this moment is not the target.
  std::chrono::steady_clock::time_point first_key;
};

class PasteKeystroke {
 public:
  virtual ~PasteKeystroke() = default;
  // Command+V on macOS, Control+V on X11 (Control+Shift+V in terminals):
  // key-down then key-up.
  virtual SentKeystroke post_paste() = 0;
};

// The fallback: pbcopy, xclip or wl-copy, fed UTF-8 through a pipe; waits for it.
class ClipboardCommand {
 public:
  virtual ~ClipboardCommand() = default;
  virtual void copy(const std::string& utf8) = 0;
};

}  // namespace orlavo
