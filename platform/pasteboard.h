#pragma once
// The general pasteboard (the CLIPBOARD selection on X11) and the synthetic
// paste keystroke. Every call throws std::exception on failure.
#include <string>
#include <utility>
#include <vector>

namespace orlavo {

// One pasteboard item: its types in order, each with its data.
using PasteboardItem = std::vector<std::pair<std::string, std::string>>;

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  virtual std::vector<PasteboardItem> items() = 0;
  virtual void clear_contents() = 0;
  // Puts the text on as a plain string (marked transient for clipboard
  // managers where the desktop has such a mark).
  virtual void set_string(const std::string& utf8) = 0;
  // Adds one item (one writeObjects: call on macOS).
  virtual void write_item(const PasteboardItem& item) = 0;
};

class PasteKeystroke {
 public:
  virtual ~PasteKeystroke() = default;
  // Command+V on macOS, Control+V on X11: key-down then key-up.
  virtual void post_paste() = 0;
};

// The fallback: pbcopy, xclip or wl-copy, fed UTF-8 through a pipe; waits for it.
class ClipboardCommand {
 public:
  virtual ~ClipboardCommand() = default;
  virtual void copy(const std::string& utf8) = 0;
};

}  // namespace orlavo
