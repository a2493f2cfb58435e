#pragma once
// `orlavo-cli hotkey SPEC`: what the app makes of a hotkey spec.
#include <string_view>

#include "base/json_text.h"
#include "platform/vocabulary.h"

namespace orlavo::cli {

// {"mods": [sorted modifier names], "trigger": its name, "vk_N", its
// character or null, "single_mod": bool, "display": the menu's text in the
// words of `vocabulary`}.
ordered_json describe_hotkey(std::string_view spec, const Vocabulary& vocabulary);

}  // namespace orlavo::cli
