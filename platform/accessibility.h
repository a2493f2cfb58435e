#pragma once
// The permission a global hotkey and synthetic keystrokes need (macOS
// Accessibility). Desktops without such a permission report trusted.
namespace orlavo {

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  virtual bool is_trusted() = 0;              // throws when it cannot tell
  virtual void prompt_for_trust() = 0;        // the system's own prompt
  virtual void open_settings_pane() = 0;      // waits for the opener, ignores its outcome
};

}  // namespace orlavo
