// The real desktop on macOS: AppKit for the status bar, dialogs, pasteboard
// and sounds; Quartz events for global keys and the paste keystroke.
#include "platform/macos/mac_accessibility.h"
#include "platform/macos/mac_key_listener.h"
#include "platform/macos/mac_pasteboard.h"
#include "platform/macos/mac_status_bar.h"
#include "platform/macos/mac_system_sound.h"
#include "platform/macos/pbcopy_command.h"
#include "platform/native_desktop.h"
#include "settings/timing.h"

namespace orlavo {
namespace {

class MacDesktop : public NativeDesktop {
 public:
  Desktop desktop() override {
    return Desktop{status_bar_, key_listener_, pasteboard_, paste_keystroke_,
                   clipboard_command_, accessibility_, system_sound_, native_vocabulary()};
  }

 private:
  MacStatusBar status_bar_;  // first: it sets up the application object
  MacKeyListener key_listener_;
  MacPasteboard pasteboard_;
  MacPasteKeystroke paste_keystroke_;
  PbcopyCommand clipboard_command_{Timing{}.clipboard_command_limit};
  MacAccessibility accessibility_{Timing{}.settings_opener_limit};
  MacSystemSound system_sound_;
};

}  // namespace

// AppKit takes what it needs from the process itself; the arguments are unused.
// Every login session has a TMPDIR of its own.
LockFolder native_lock_folder() { return LockFolder::system_temporary; }

// The window server is there for every process of a login session.
bool desktop_session_present() { return true; }

std::unique_ptr<NativeDesktop> make_native_desktop(int&, char**) { return std::make_unique<MacDesktop>(); }

}  // namespace orlavo
