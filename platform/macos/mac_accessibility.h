#pragma once
// The Accessibility permission that the event tap and synthetic keystrokes
// need, asked of the system (ApplicationServices), and the microphone's
// (AVFoundation).
#include <chrono>

#include "platform/accessibility.h"

namespace orlavo {

class MacAccessibility : public Accessibility {
 public:
  explicit MacAccessibility(std::chrono::duration<double> opener_limit) : opener_limit_(opener_limit) {}

  bool is_trusted() override;        // AXIsProcessTrusted
  void prompt_for_trust() override;  // AXIsProcessTrustedWithOptions with the prompt option
  // Opens Privacy & Security, section Accessibility, with `open`; waits for it
  // and ignores its outcome. Throws when `open` can't be started at all.
  void open_settings_pane() override;
  // AVCaptureDevice's authorisation status for audio; while it is not yet
  // determined, its request, which shows the system's prompt.
  void request_microphone_access(PermissionDenied denied) override;

 private:
  std::chrono::duration<double> opener_limit_;
};

}  // namespace orlavo
