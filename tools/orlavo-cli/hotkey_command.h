#pragma once
// `orlavo-cli hotkey SPEC`: what the app makes of a hotkey spec.
#include <string_view>

#include "base/json_text.h"

namespace orlavo::cli {

// {"mods": [sorted modifier names], "trigger": its name, "vk_N", its
// character or null, "single_mod": bool, "display": the menu's text}.
ordered_json describe_hotkey(std::string_view spec);

}  // namespace orlavo::cli
