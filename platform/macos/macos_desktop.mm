// The real desktop on macOS: AppKit for the status bar, dialogs, pasteboard
// and sounds; Quartz events for global keys and the paste keystroke.
#import <Foundation/Foundation.h>

#include <memory>
#include <string>

#include "platform/macos/mac_accessibility.h"
#include "platform/macos/mac_key_listener.h"
#include "platform/macos/mac_login_item.h"
#include "platform/macos/mac_pasteboard.h"
#include "platform/macos/mac_status_bar.h"
#include "platform/macos/mac_system_sound.h"
#include "platform/macos/pbcopy_command.h"
#include "platform/native_desktop.h"
#include "settings/timing.h"

namespace orlavo {
namespace {

// A user-initiated, latency-critical activity for as long as it lives. An
// application without windows is put into App Nap, which coalesces its timers
// and lowers its priority: the recording's ticker, the processing and the
// paste's short waits would all stretch.
class UserActivity {
 public:
  UserActivity()
      : activity_([[NSProcessInfo processInfo] beginActivityWithOptions:NSActivityUserInitiated | NSActivityLatencyCritical
                                                                 reason:@"Dictation under way"]) {}
  ~UserActivity() { [[NSProcessInfo processInfo] endActivity:activity_]; }
  UserActivity(const UserActivity&) = delete;
  UserActivity& operator=(const UserActivity&) = delete;

 private:
  id<NSObject> activity_;
};

class MacDesktop : public NativeDesktop {
 public:
  MacDesktop() {
    // After a paste: a refused keystroke says what to press; otherwise, once,
    // that the clipboard could not be kept without the user's consent.
    session_.paste_problem = [this] {
      const std::string refusal = paste_keystroke_.refusal_status();
      return refusal.empty() ? pasteboard_.consent_notice_once() : refusal;
    };
    session_.keep_responsive = [] { return std::shared_ptr<void>(std::make_shared<UserActivity>()); };
  }

  Desktop desktop() override {
    return Desktop{status_bar_,    key_listener_, pasteboard_,         paste_keystroke_, clipboard_command_,
                   accessibility_, system_sound_, native_vocabulary(), session_,        &login_item_};
  }

 private:
  MacStatusBar status_bar_;  // first: it sets up the application object
  MacKeyListener key_listener_;
  MacPasteboard pasteboard_;
  MacPasteKeystroke paste_keystroke_;
  PbcopyCommand clipboard_command_{Timing{}.clipboard_command_limit};
  MacAccessibility accessibility_{Timing{}.settings_opener_limit};
  MacSystemSound system_sound_;
  SessionReport session_;
  MacLoginItem login_item_;
};

}  // namespace

// AppKit takes what it needs from the process itself; the arguments are unused.
// Every login session has a TMPDIR of its own.
LockFolder native_lock_folder() { return LockFolder::system_temporary; }

// The window server is there for every process of a login session.
bool desktop_session_present() { return true; }

std::unique_ptr<NativeDesktop> make_native_desktop(int&, char**, const Timing&) { return std::make_unique<MacDesktop>(); }

}  // namespace orlavo
