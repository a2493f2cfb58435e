#pragma once
// The form dialog of the macOS status bar: an alert whose accessory view
// holds the labelled fields and a note line. Objective-C++ only.
#import <AppKit/AppKit.h>

#include <functional>

#include "platform/status_bar.h"

namespace orlavo {

// Main thread. `present` shows the alert modally and returns the button
// chosen. The action button closes the alert, so the dialog is shown again,
// with the fields as they were, after the action has started; notes update
// the note line of whichever showing is open.
FormResult run_form_dialog(const FormRequest& request, const std::function<NSModalResponse(NSAlert*)>& present);

}  // namespace orlavo
