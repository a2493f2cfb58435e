#pragma once
// Terminal emulators paste with Control+Shift+V, since Control+V means
// something else to the program running in them. Known by their X11 window
// class or their Wayland app ID.
#include <string_view>
#include <vector>
#include <string>

namespace orlavo {

// Whether a window of this WM_CLASS (instance and class name), or of this
// app ID (given as both), is a terminal that pastes with Control+Shift+V: a
// known one, or one of `extra_classes`. Case does not matter.
bool pastes_with_shift(std::string_view instance, std::string_view class_name,
                       const std::vector<std::string>& extra_classes);

}  // namespace orlavo
