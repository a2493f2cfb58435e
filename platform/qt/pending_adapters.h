#pragma once
// Stand-ins for desktop capabilities whose Linux adapters are still being
// written (X11 key listener and paste keystroke, Qt clipboard, sounds). Each
// is replaced by its real adapter in linux_desktop.cpp as that lands.
#include <stdexcept>
#include <string>

#include "platform/desktop.h"

namespace orlavo {

class NotAvailableYet : public std::runtime_error {
 public:
  explicit NotAvailableYet(const std::string& what) : std::runtime_error(what + " is not available yet") {}
};

// PLACEHOLDER until the X11 key listener lands: starts nothing, so no key event arrives.
class PendingKeyListener : public KeyListener {
 public:
  void start(KeyHandler, KeyHandler) override {}
  void stop() override {}
};

// PLACEHOLDER until the Qt clipboard adapter lands.
class PendingPasteboard : public Pasteboard {
 public:
  std::vector<PasteboardItem> items() override { throw NotAvailableYet("the pasteboard"); }
  void clear_contents() override { throw NotAvailableYet("the pasteboard"); }
  void set_string(const std::string&) override { throw NotAvailableYet("the pasteboard"); }
  void write_item(const PasteboardItem&) override { throw NotAvailableYet("the pasteboard"); }
};

// PLACEHOLDER until the XTest paste keystroke lands.
class PendingPasteKeystroke : public PasteKeystroke {
 public:
  void post_paste() override { throw NotAvailableYet("the paste keystroke"); }
};

// PLACEHOLDER until the clipboard command adapter lands.
class PendingClipboardCommand : public ClipboardCommand {
 public:
  void copy(const std::string&) override { throw NotAvailableYet("the clipboard command"); }
};

// PLACEHOLDER until the system sound adapter lands.
class PendingSystemSound : public SystemSound {
 public:
  void play(const std::string&) override { throw NotAvailableYet("the system sound"); }
};

}  // namespace orlavo
