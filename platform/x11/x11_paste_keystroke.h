#pragma once
// The paste keystroke on X11: Control+V sent through the XTest extension to
// whichever window has the keyboard focus; Control+Shift+V when that window
// is a terminal emulator, where Control+V means something else.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pasteboard.h"
#include "platform/paste_keys.h"

namespace orlavo {

class X11PasteKeystroke : public PasteKeystroke {
 public:
  using ClassList = std::function<std::vector<std::string>()>;

  using KeyChoice = std::function<std::string()>;

  // An empty display name means $DISPLAY. `extra_terminals` is asked at each
  // paste for the window classes the user added, `chosen_keys` for the keys
  // the user chose ("auto" or none: by the focused window).
  explicit X11PasteKeystroke(std::string display_name = {}, ClassList extra_terminals = {},
                             KeyChoice chosen_keys = {})
      : display_name_(std::move(display_name)),
        extra_terminals_(std::move(extra_terminals)),
        chosen_keys_(std::move(chosen_keys)) {}

  // The focused window is the window manager's _NET_ACTIVE_WINDOW, or the X
  // input focus without one. Throws std::runtime_error when the display,
  // XTest or a key for "v" is missing.
  SentKeystroke post_paste() override;

 private:
  std::string display_name_;
  ClassList extra_terminals_;
  KeyChoice chosen_keys_;
};

}  // namespace orlavo
