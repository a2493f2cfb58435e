#pragma once
// Which keys paste in the focused application. Terminal emulators paste with
// Control+Shift+V, since Control+V means something else to the program
// running in them; they are known by their X11 window class or their Wayland
// app ID. The user may choose the keys instead (for an application that is
// not known, or pastes with other keys).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlavo {

// Whether a window of this WM_CLASS (instance and class name), or of this
// app ID (given as both), is a terminal that pastes with Control+Shift+V: a
// known one, or one of `extra_classes`. Case does not matter.
bool pastes_with_shift(std::string_view instance, std::string_view class_name,
                       const std::vector<std::string>& extra_classes);

enum class PasteKeys { control_v, control_shift_v, shift_insert };

// The keys the user chose, as config.json's "paste_key" names them; nothing
// for "auto" (and anything unknown).
std::optional<PasteKeys> chosen_paste_keys(std::string_view choice);

// The keys for one paste where no keys were chosen.
inline PasteKeys automatic_paste_keys(bool terminal) {
  return terminal ? PasteKeys::control_shift_v : PasteKeys::control_v;
}

// As the log names them: "Control+V", "Control+Shift+V", "Shift+Insert".
const char* paste_keys_name(PasteKeys keys);

}  // namespace orlavo
