// The key listener's press and release handlers.
#include "app/orlavo_app.h"

namespace orlavo {

// Matching against the hotkey binding arrives with hotkey/ (parse_hotkey and
// the binding fields); until then the listener runs and key events are ignored.
void OrlavoApp::_kp(const KeyIdentity&) {}
void OrlavoApp::_kr(const KeyIdentity&) {}

}  // namespace orlavo
