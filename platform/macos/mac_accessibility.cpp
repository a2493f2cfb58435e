#include "platform/macos/mac_accessibility.h"

#include <ApplicationServices/ApplicationServices.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/child_process.h"

namespace orlavo {
namespace {

const char* const kAccessibilityPane = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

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

}  // namespace orlavo
