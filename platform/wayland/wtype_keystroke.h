#pragma once
// The paste keystroke on Wayland compositors with the virtual-keyboard
// protocol, typed by the distribution's wtype: Control+V, or Control+Shift+V
// when the focused application is a terminal.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/paste_keys.h"
#include "platform/pasteboard.h"

namespace orlavo {

class WtypeKeystroke : public PasteKeystroke {
 public:
  // Asked at each paste: the app ID of the focused application, nothing
  // where the compositor does not say.
  using FocusedApp = std::function<std::optional<std::string>()>;
  using ClassList = std::function<std::vector<std::string>()>;
  // Asked at each paste: the keys the user chose ("auto" or none: by the
  // focused application).
  using KeyChoice = std::function<std::string()>;

  explicit WtypeKeystroke(std::chrono::duration<double> limit, FocusedApp focused_app = {},
                          ClassList extra_terminals = {}, KeyChoice chosen_keys = {})
      : limit_(limit),
        focused_app_(std::move(focused_app)),
        extra_terminals_(std::move(extra_terminals)),
        chosen_keys_(std::move(chosen_keys)) {}

  // Runs wtype and waits for it; throws std::runtime_error when it can't be
  // started, fails (the compositor lacks the protocol) or outlives the limit.
  SentKeystroke post_paste() override;

  // The modifiers down, the key down and up, the modifiers up.
  static std::vector<std::string> command_line(PasteKeys keys);

 private:
  std::chrono::duration<double> limit_;
  FocusedApp focused_app_;
  ClassList extra_terminals_;
  KeyChoice chosen_keys_;
};

}  // namespace orlavo
