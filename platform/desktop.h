#pragma once
// Everything Orlavo needs from the desktop, one reference per capability.
// main() builds it from the real adapters; tests build it from the fakes.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/accessibility.h"
#include "platform/key_listener.h"
#include "platform/login_item.h"
#include "platform/pasteboard.h"
#include "platform/status_bar.h"
#include "platform/system_sound.h"
#include "platform/vocabulary.h"

namespace orlavo {

// Status-line texts the desktop's methods have for the user later on (a
// consent dialog about to open, a refusal); the application connects it to
// its status line at construction.
class StatusRelay {
 public:
  void connect(std::function<void(const std::string&)> show) {
    std::lock_guard lock(mutex_);
    show_ = std::move(show);
  }
  void show(const std::string& text) {
    std::function<void(const std::string&)> show;
    {
      std::lock_guard lock(mutex_);
      show = show_;
    }
    if (show) show(text);
  }

 private:
  std::mutex mutex_;
  std::function<void(const std::string&)> show_;
};

// The menu item that lets the desktop ask again for the paste keystroke
// after the user refused it.
inline constexpr const char* ASK_PASTE_CONSENT_AGAIN_TITLE = "再次詢問鍵盤控制";

struct SessionReport;

// The report of a desktop that picks its methods only once the session has
// answered (the desktop portals, which at login can take a minute or more to
// start): handed over once, when the methods are chosen, so that nothing
// waits for them meanwhile. The Linux desktop delivers it on the main thread,
// through the event loop.
class LateSessionReport {
 public:
  // `apply` receives the report once, on the thread that delivers it, or at
  // once on this thread when it came earlier.
  void when_chosen(std::function<void(const SessionReport&)> apply);
  void deliver(const SessionReport& report);

 private:
  std::mutex mutex_;
  std::function<void(const SessionReport&)> apply_;
  std::shared_ptr<const SessionReport> delivered_;
};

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
  // The toggle command as the lines the submenu copies write it: "orlavo
  // --toggle" where `orlavo` is on PATH, else the running program's own path.
  std::string toggle_command = "orlavo --toggle";
  // The hotkey is bound through the desktop's shortcuts portal: the hotkey
  // submenu shows what the desktop reports of the binding.
  bool hotkey_by_portal = false;
  // The hotkey submenu offers the switch that reads the keyboards through
  // evdev (under Wayland, where no other method sees a key alone).
  bool offers_evdev_switch = false;
  // The paste keystroke's keys can be chosen in a submenu (Linux, wherever
  // a keystroke is posted).
  bool offers_paste_key_choice = false;
  // Where later status-line texts of the methods arrive; null when none come.
  std::shared_ptr<StatusRelay> status_relay;
  // Asked after each paste: the status line to show in place of the text
  // pasted when the keystroke was refused and the text waits on the
  // clipboard; empty when it was not. Unset on most desktops.
  std::function<std::string()> paste_problem;
  // Asked when a dictation begins (a recording starts, or a kept recording is
  // run again); what it returns is held until the text has been pasted and
  // the clipboard restored, or until the dictation ends without a text. It
  // keeps the system from slowing the program down meanwhile (App Nap on
  // macOS). Unset where the system does nothing of the kind.
  std::function<std::shared_ptr<void>()> keep_responsive;
  // Set where the user may refuse the paste keystroke (the desktop's consent
  // dialog): the menu item ASK_PASTE_CONSENT_AGAIN_TITLE calls it, and the
  // next paste asks again.
  std::function<void()> ask_paste_consent_again;
  // Set while the methods are still to be chosen: every field above that
  // describes them is then empty, and the full report comes through this.
  std::shared_ptr<LateSessionReport> later;
};

inline void LateSessionReport::when_chosen(std::function<void(const SessionReport&)> apply) {
  std::shared_ptr<const SessionReport> delivered;
  {
    std::lock_guard lock(mutex_);
    delivered = delivered_;
    if (!delivered) apply_ = std::move(apply);
  }
  if (delivered) apply(*delivered);
}

inline void LateSessionReport::deliver(const SessionReport& report) {
  std::function<void(const SessionReport&)> apply;
  {
    std::lock_guard lock(mutex_);
    if (delivered_) return;  // once
    delivered_ = std::make_shared<const SessionReport>(report);
    apply = std::move(apply_);
  }
  if (apply) apply(report);
}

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
  // Starting at login; null where the desktop offers no way to.
  LoginItem* login_item = nullptr;
};

}  // namespace orlavo
