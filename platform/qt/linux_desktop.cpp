// The real desktop on Linux: Qt for the status bar, dialogs and clipboard,
// X11 for global keys and the paste keystroke, libcanberra for sounds.
#include <QApplication>

#include "platform/native_desktop.h"
#include "platform/qt/qt_pasteboard.h"
#include "platform/qt/qt_status_bar.h"
#include "platform/x11/canberra_system_sound.h"
#include "platform/x11/clipboard_program.h"
#include "platform/x11/x11_key_listener.h"
#include "platform/x11/x11_paste_keystroke.h"
#include "settings/config.h"
#include "settings/timing.h"

namespace orlavo {
namespace {

// X11 has no permission for global key events or synthetic keystrokes.
class AlwaysTrusted : public Accessibility {
 public:
  bool is_trusted() override { return true; }
  void prompt_for_trust() override {}
  void open_settings_pane() override {}
};

class LinuxDesktop : public NativeDesktop {
 public:
  LinuxDesktop(int& argc, char** argv) : application_(argc, argv) {}

  Desktop desktop() override {
    return Desktop{status_bar_, key_listener_, pasteboard_, paste_keystroke_,
                   clipboard_command_, accessibility_, system_sound_, native_vocabulary()};
  }

 private:
  QApplication application_;  // first: every Qt object below needs it
  QtStatusBar status_bar_;
  X11KeyListener key_listener_;
  QtPasteboard pasteboard_;
  X11PasteKeystroke paste_keystroke_{{}, configured_terminal_classes};
  ClipboardProgram clipboard_command_{Timing{}.clipboard_command_limit};
  AlwaysTrusted accessibility_;
  CanberraSystemSound system_sound_;
};

}  // namespace

std::unique_ptr<NativeDesktop> make_native_desktop(int& argc, char** argv) {
  return std::make_unique<LinuxDesktop>(argc, argv);
}

}  // namespace orlavo
