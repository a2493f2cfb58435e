#pragma once
// The paste keystroke on Wayland compositors with the virtual-keyboard
// protocol: Control+V typed by the distribution's wtype.
#include <chrono>
#include <string>
#include <vector>

#include "platform/pasteboard.h"

namespace orlavo {

class WtypeKeystroke : public PasteKeystroke {
 public:
  explicit WtypeKeystroke(std::chrono::duration<double> limit) : limit_(limit) {}

  // Runs wtype and waits for it; throws std::runtime_error when it can't be
  // started, fails (the compositor lacks the protocol) or outlives the limit.
  std::string post_paste() override;

  // Control down, V down and up, Control up.
  static std::vector<std::string> command_line() { return {"wtype", "-M", "ctrl", "-k", "v", "-m", "ctrl"}; }

 private:
  std::chrono::duration<double> limit_;
};

}  // namespace orlavo
