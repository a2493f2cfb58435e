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

  // `settings` is asked at each paste (none: by the focused application,
  // with the known terminals only).
  explicit WtypeKeystroke(std::chrono::duration<double> limit, FocusedApp focused_app = {},
                          PasteSettingsSource settings = {})
      : limit_(limit), focused_app_(std::move(focused_app)), settings_(std::move(settings)) {}

  // Runs wtype and waits for it; throws std::runtime_error when it can't be
  // started, fails (the compositor lacks the protocol) or outlives the limit.
  SentKeystroke post_paste() override;

  // The modifiers down, the key down and up, the modifiers up.
  static std::vector<std::string> command_line(PasteKeys keys);

 private:
  std::chrono::duration<double> limit_;
  FocusedApp focused_app_;
  PasteSettingsSource settings_;
};

}  // namespace orlavo
