#pragma once
// Everything Orlavo needs from the desktop, one reference per capability.
// main() builds it from the real adapters; tests build it from the fakes.
#include "platform/accessibility.h"
#include "platform/key_listener.h"
#include "platform/pasteboard.h"
#include "platform/status_bar.h"
#include "platform/system_sound.h"
#include "platform/vocabulary.h"

namespace orlavo {

struct Desktop {
  StatusBar& status_bar;
  KeyListener& key_listener;
  Pasteboard& pasteboard;
  PasteKeystroke& paste_keystroke;
  ClipboardCommand& clipboard_command;
  Accessibility& accessibility;
  SystemSound& system_sound;
  const Vocabulary& vocabulary;  // the words of its keys and permissions
};

}  // namespace orlavo
