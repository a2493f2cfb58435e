#pragma once
// The paste keystroke on X11: Control+V sent through the XTest extension to
// whichever window has the keyboard focus; Control+Shift+V when that window
// is a terminal emulator, where Control+V means something else.
#include <string>

#include "platform/pasteboard.h"
#include "platform/paste_keys.h"

namespace orlavo {

class X11PasteKeystroke : public PasteKeystroke {
 public:
  // An empty display name means $DISPLAY. `settings` is asked at each paste
  // (none: by the focused window, with the known terminals only).
  explicit X11PasteKeystroke(std::string display_name = {}, PasteSettingsSource settings = {})
      : display_name_(std::move(display_name)), settings_(std::move(settings)) {}

  // The focused window is the window manager's _NET_ACTIVE_WINDOW, or the X
  // input focus without one. Throws std::runtime_error when the display,
  // XTest or a key for "v" is missing.
  SentKeystroke post_paste() override;

 private:
  std::string display_name_;
  PasteSettingsSource settings_;
};

}  // namespace orlavo
