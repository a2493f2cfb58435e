#include "platform/macos/mac_accessibility.h"

#import <AVFoundation/AVFoundation.h>
#include <ApplicationServices/ApplicationServices.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/child_process.h"

namespace orlavo {
namespace {

const char* const kAccessibilityPane = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

const char* const kMicrophoneRefusedLog = "Microphone access was refused at the system's prompt";
const char* const kMicrophoneHint =
    "⚠️ 無法使用麥克風：請在「系統設定 → 隱私權與安全性 → 麥克風」中允許 Orlavo，然後重新啟動 Orlavo";

}  // namespace

bool MacAccessibility::is_trusted() { return AXIsProcessTrusted(); }

void MacAccessibility::prompt_for_trust() {
  const void* keys[] = {kAXTrustedCheckOptionPrompt};
  const void* values[] = {kCFBooleanTrue};
  CFDictionaryRef options = CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                               &kCFTypeDictionaryValueCallBacks);
  if (!options) throw std::runtime_error("cannot make the options of the Accessibility prompt");
  AXIsProcessTrustedWithOptions(options);  // shows the system's prompt; the answer is not needed
  CFRelease(options);
}

void MacAccessibility::open_settings_pane() {
  ChildOptions options;
  options.limit = opener_limit_;
  options.keep_output = false;
  const ChildResult result = run_child({"/usr/bin/open", kAccessibilityPane}, options);
  if (result.outcome == ChildResult::Outcome::failed_to_start)
    throw std::runtime_error("open: cannot start: " + result.error);
}

// Without the permission CoreAudio hands PortAudio silence instead of an
// error, so every recording would end as one in which no speech was found.
void MacAccessibility::request_microphone_access(PermissionDenied denied) {
  switch ([AVCaptureDevice authorizationStatusForMediaType:AVMediaTypeAudio]) {
    case AVAuthorizationStatusAuthorized:
      return;
    case AVAuthorizationStatusNotDetermined: {
      // The system asks the user now; the answer comes on a queue of its own.
      // The block keeps a copy of `denied`.
      [AVCaptureDevice requestAccessForMediaType:AVMediaTypeAudio
                               completionHandler:^(BOOL granted) {
                                 if (!granted) denied(kMicrophoneRefusedLog, kMicrophoneHint);
                               }];
      return;
    }
    case AVAuthorizationStatusRestricted:
      denied("Microphone access is restricted on this Mac", kMicrophoneHint);
      return;
    case AVAuthorizationStatusDenied:
    default:
      denied("Microphone access is denied in Privacy & Security", kMicrophoneHint);
      return;
  }
}

}  // namespace orlavo
