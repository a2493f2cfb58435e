#pragma once
// The permissions the system asks the user for: the one a global hotkey and
// synthetic keystrokes need (macOS Accessibility), and the microphone's.
// Desktops without such permissions report trusted and never deny.
#include <functional>
#include <string>

namespace orlavo {

// Called with an English text for the log and a status-line text that names
// the setting to change.
using PermissionDenied = std::function<void(const std::string& log, const std::string& hint)>;

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  virtual bool is_trusted() = 0;              // throws when it cannot tell
  virtual void prompt_for_trust() = 0;        // the system's own prompt
  virtual void open_settings_pane() = 0;      // waits for the opener, ignores its outcome

  // Asks for the microphone where the system guards it: the system's own
  // prompt when the user has not answered yet. `denied` is called, on any
  // thread, when access is refused: at once, or once the user has answered.
  // Returns without waiting for the answer.
  virtual void request_microphone_access(PermissionDenied denied) { (void)denied; }
};

}  // namespace orlavo
