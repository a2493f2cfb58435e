#pragma once
// The paste keystroke on X11: Control+V sent through the XTest extension to
// whichever window has the keyboard focus.
#include <string>

#include "platform/pasteboard.h"

namespace orlavo {

class X11PasteKeystroke : public PasteKeystroke {
 public:
  // An empty display name means $DISPLAY.
  explicit X11PasteKeystroke(std::string display_name = {}) : display_name_(std::move(display_name)) {}

  // Throws std::runtime_error when the display, XTest or a key for "v" is missing.
  std::string post_paste() override;

 private:
  std::string display_name_;
};

}  // namespace orlavo
