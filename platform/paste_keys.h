#pragma once
// Which keys paste in the focused application. Terminal emulators paste with
// Control+Shift+V, since Control+V means something else to the program
// running in them; they are known by their X11 window class or their Wayland
// app ID. The user may choose the keys instead (for an application that is
// not known, or pastes with other keys).
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/paste_settings.h"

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

inline bool uses_control(PasteKeys keys) { return keys != PasteKeys::shift_insert; }
inline bool uses_shift(PasteKeys keys) { return keys != PasteKeys::control_v; }

// As the log names them: "Control+V", "Control+Shift+V", "Shift+Insert".
const char* paste_keys_name(PasteKeys keys);

// The window that has the keyboard focus: its WM_CLASS instance and class
// name, or its Wayland app ID as both.
struct FocusedWindow {
  std::string instance;
  std::string class_name;
};
// Nothing where the focused window is not known.
using FocusedWindowQuery = std::function<std::optional<FocusedWindow>()>;

// The keys for one paste and what decided them.
struct PasteKeyChoice {
  PasteKeys keys;
  std::string reason;  // "chosen in the menu", "terminal: <its class>", or empty
};

// The keys chosen in `settings`, or else the ones for the focused window,
// which is asked only then (none asked, or none known: not a terminal).
PasteKeyChoice choose_paste_keys(const PasteSettings& settings, const FocusedWindowQuery& focused = {});

// As the log names the keys sent: their name, then in parentheses the
// `method` that sent them and the reason, where there are any, as in
// "Control+V" or "Control+Shift+V (wtype, terminal: foot)".
std::string paste_keys_description(const PasteKeyChoice& choice, std::string_view method = {});

}  // namespace orlavo
