#pragma once
// The configured hotkey in the shortcut format of the desktop portals
// ("CTRL+space", "ALT+F5", "LOGO+a"): modifiers CTRL, ALT, SHIFT, LOGO and
// one key by its XKB keysym name, joined by "+".
#include <optional>
#include <string>

#include "hotkey/hotkey_spec.h"

namespace orlavo {

// The trigger to propose for `binding`, when the format can express it. It
// cannot express a key known only by its code, a lone modifier (the format
// has no key for "right Alt alone", and GNOME refuses modifiers alone), or a
// binding that never fires.
std::optional<std::string> portal_trigger(const Binding& binding);

// Whether the binding is one modifier key alone ("right_option").
bool is_lone_modifier(const Binding& binding);

}  // namespace orlavo
