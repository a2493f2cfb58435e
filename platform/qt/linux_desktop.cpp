// The real desktop on Linux: Qt for the status bar and dialogs, libcanberra
// for sounds, and for keys, the paste keystroke and the clipboard whatever
// the session offers: X11 (RECORD, XTest, Qt's clipboard, xclip) or Wayland
// (a desktop shortcut running `orlavo --toggle`, wtype, wl-clipboard).
#include <QApplication>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/linux_methods.h"
#include "platform/native_desktop.h"
#include "platform/qt/qt_pasteboard.h"
#include "platform/qt/qt_status_bar.h"
#include "platform/wayland/wayland_globals.h"
#include "platform/wayland/wl_clipboard.h"
#include "platform/wayland/wtype_keystroke.h"
#include "platform/x11/canberra_system_sound.h"
#include "platform/x11/clipboard_program.h"
#include "platform/x11/x11_key_listener.h"
#include "platform/x11/x11_paste_keystroke.h"
#include "settings/config.h"
#include "settings/config.h"
#include "settings/timing.h"

namespace orlavo {
namespace {

// Linux has no permission for global key events or synthetic keystrokes.
class AlwaysTrusted : public Accessibility {
 public:
  bool is_trusted() override { return true; }
  void prompt_for_trust() override {}
  void open_settings_pane() override {}
};

// Under Wayland the desktop's own shortcut runs `orlavo --toggle`; no key
// reaches Orlavo itself.
class DesktopShortcut : public KeyListener {
 public:
  void start(KeyHandler, KeyHandler) override {}
  void stop() override {}
};

// For a compositor that can't take synthetic keys: the paste fails, and the
// text stays on the clipboard for the user to paste.
class NoPasteKeystroke : public PasteKeystroke {
 public:
  explicit NoPasteKeystroke(std::string why) : why_(std::move(why)) {}
  std::string post_paste() override { throw std::runtime_error("no paste keystroke on this desktop: " + why_); }

 private:
  std::string why_;
};

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::filesystem::path folder = folders.substr(start, end - start);
    if (!folder.empty() && ::access((folder / program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

SessionFacts look_at_session() {
  SessionFacts facts;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  facts.wayland = wayland && *wayland;
  if (facts.wayland) {
    if (auto globals = wayland_globals()) {
      facts.compositor_answered = true;
      facts.wayland_globals = std::move(*globals);
    }
  }
  for (const char* program : HELPER_PROGRAMS)
    if (on_path(program)) facts.programs.insert(program);
  return facts;
}

std::unique_ptr<KeyListener> make_key_listener(KeyListenerMethod method) {
  if (method == KeyListenerMethod::desktop_shortcut) return std::make_unique<DesktopShortcut>();
  return std::make_unique<X11KeyListener>();
}

std::unique_ptr<PasteKeystroke> make_keystroke(KeystrokeMethod method, const Timing& timing) {
  switch (method) {
    case KeystrokeMethod::wtype: return std::make_unique<WtypeKeystroke>(timing.keystroke_program_limit);
    case KeystrokeMethod::none:
      return std::make_unique<NoPasteKeystroke>("the session lines at start say why; the text stays on the clipboard");
    case KeystrokeMethod::xtest: break;
  }
  return std::make_unique<X11PasteKeystroke>(std::string{}, configured_terminal_classes);
}

std::unique_ptr<Pasteboard> make_pasteboard(PasteboardMethod method, const Timing& timing) {
  if (method == PasteboardMethod::wl_clipboard) return std::make_unique<WlClipboard>(timing.clipboard_command_limit);
  return std::make_unique<QtPasteboard>();
}

std::vector<std::string> clipboard_command_line(ClipboardCommandMethod method) {
  return method == ClipboardCommandMethod::wl_copy ? ClipboardProgram::wl_copy() : ClipboardProgram::xclip();
}

class LinuxDesktop : public NativeDesktop {
 public:
  LinuxDesktop(int& argc, char** argv, const LinuxMethods& methods)
      : application_(argc, argv),
        key_listener_(make_key_listener(methods.key_listener)),
        pasteboard_(make_pasteboard(methods.pasteboard, timing_)),
        paste_keystroke_(make_keystroke(methods.keystroke, timing_)),
        clipboard_command_(clipboard_command_line(methods.clipboard_command), timing_.clipboard_command_limit),
        session_(methods.report) {
    if (methods.key_listener != KeyListenerMethod::x11_record)
      session_.log_lines.push_back("status bar and dialogs: Qt on " + QGuiApplication::platformName().toStdString());
  }

  Desktop desktop() override {
    return Desktop{status_bar_,    *key_listener_, *pasteboard_,        *paste_keystroke_, clipboard_command_,
                   accessibility_, system_sound_,  native_vocabulary(), session_};
  }

 private:
  Timing timing_;
  QApplication application_;  // before every Qt object below
  QtStatusBar status_bar_;
  std::unique_ptr<KeyListener> key_listener_;
  std::unique_ptr<Pasteboard> pasteboard_;
  std::unique_ptr<PasteKeystroke> paste_keystroke_;
  ClipboardProgram clipboard_command_;
  AlwaysTrusted accessibility_;
  CanberraSystemSound system_sound_;
  SessionReport session_;
};

}  // namespace

// Linux sessions leave TMPDIR unset as a rule, and /tmp is shared by every account.
LockFolder native_lock_folder() { return LockFolder::per_user_runtime; }

bool desktop_session_present() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* value = std::getenv(name); value && *value) return true;
  return false;
}

std::unique_ptr<NativeDesktop> make_native_desktop(int& argc, char** argv) {
  const SessionFacts facts = look_at_session();
  // The tray icon and the dialogs are native Wayland clients in a Wayland
  // session (qt6-wayland), X11 ones only where the compositor has no Wayland
  // plugin to offer. A platform the user chose is left alone.
  if (facts.wayland) ::setenv("QT_QPA_PLATFORM", "wayland;xcb", /*overwrite=*/0);
  return std::make_unique<LinuxDesktop>(argc, argv, choose_linux_methods(facts));
}

}  // namespace orlavo
