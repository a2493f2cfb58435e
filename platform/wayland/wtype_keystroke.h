#pragma once
// The paste keystroke on Wayland compositors with the virtual-keyboard
// protocol, typed by the distribution's wtype: Control+V, or Control+Shift+V
// when the focused application is a terminal.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/pasteboard.h"

namespace orlavo {

class WtypeKeystroke : public PasteKeystroke {
 public:
  // Asked at each paste: the app ID of the focused application, nothing
  // where the compositor does not say.
  using FocusedApp = std::function<std::optional<std::string>()>;
  using ClassList = std::function<std::vector<std::string>()>;

  explicit WtypeKeystroke(std::chrono::duration<double> limit, FocusedApp focused_app = {},
                          ClassList extra_terminals = {})
      : limit_(limit), focused_app_(std::move(focused_app)), extra_terminals_(std::move(extra_terminals)) {}

  // Runs wtype and waits for it; throws std::runtime_error when it can't be
  // started, fails (the compositor lacks the protocol) or outlives the limit.
  std::string post_paste() override;

  // Control (and Shift) down, V down and up, then the modifiers up.
  static std::vector<std::string> command_line(bool with_shift = false) {
    if (with_shift) return {"wtype", "-M", "ctrl", "-M", "shift", "-k", "v", "-m", "shift", "-m", "ctrl"};
    return {"wtype", "-M", "ctrl", "-k", "v", "-m", "ctrl"};
  }

 private:
  std::chrono::duration<double> limit_;
  FocusedApp focused_app_;
  ClassList extra_terminals_;
};

}  // namespace orlavo
