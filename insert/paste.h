#pragma once
// Inserting a finished text into the focused window through the pasteboard.
#include <string>

#include "platform/desktop.h"
#include "platform/pasteboard.h"
#include "settings/timing.h"

namespace orlavo {

// Puts the text on the pasteboard, posts the paste keystroke and, once the
// target has taken the text (or the wait for it is over), writes back what the
// pasteboard held before, unless someone copied something else meanwhile.
// When a step before the keystroke fails, the clipboard command takes the text
// and the keystroke is posted again, without any restore. Reports only to the
// diagnostic log; a failed append of an error line is thrown to the caller.
// Overlapping calls run one after the other, so one call's restore cannot wipe
// another's text.
void paste_text(const std::string& text, Pasteboard& pasteboard, PasteKeystroke& keystroke,
                ClipboardCommand& clipboard_command, const Timing& timing = Timing{});

inline void paste_text(const std::string& text, const Desktop& desktop, const Timing& timing = Timing{}) {
  paste_text(text, desktop.pasteboard, desktop.paste_keystroke, desktop.clipboard_command, timing);
}

// Leaves the text on the pasteboard for the user to paste, as a copy made by
// hand would: kept by clipboard histories, never restored. Waits for a paste
// under way to finish first. Falls back to the clipboard command; false when
// both failed (each failure is logged).
bool copy_text(const std::string& text, Pasteboard& pasteboard, ClipboardCommand& clipboard_command);

}  // namespace orlavo
