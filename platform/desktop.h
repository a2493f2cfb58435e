#pragma once
// Everything Orlavo needs from the desktop, one reference per capability.
// main() builds it from the real adapters; tests build it from the fakes.
#include <string>
#include <vector>

#include "platform/accessibility.h"
#include "platform/key_listener.h"
#include "platform/pasteboard.h"
#include "platform/status_bar.h"
#include "platform/system_sound.h"
#include "platform/vocabulary.h"

namespace orlavo {

// What the desktop tells about the methods it picked for this session. Empty
// on the plain desktops (X11, macOS), where every capability works as usual.
struct SessionReport {
  std::vector<std::string> log_lines;  // English, one per line, for debug.log
  std::vector<std::string> notices;    // Traditional Chinese, for the status line
  // The status line after a paste, in place of the text pasted, when the
  // desktop cannot post the paste keystroke and the text waits on the clipboard.
  std::string paste_hint;
  // The hotkey is a shortcut of the desktop's own that runs `orlavo --toggle`:
  // the hotkey submenu shows how to bind one instead of the key presets.
  bool hotkey_by_desktop_shortcut = false;
};

struct Desktop {
  StatusBar& status_bar;
  KeyListener& key_listener;
  Pasteboard& pasteboard;
  PasteKeystroke& paste_keystroke;
  ClipboardCommand& clipboard_command;
  Accessibility& accessibility;
  SystemSound& system_sound;
  const Vocabulary& vocabulary;  // the words of its keys and permissions
  SessionReport session{};
};

}  // namespace orlavo
