#pragma once
// The user's settings for the paste keystroke, read from config.json at each
// paste so an edit takes effect without a restart.
#include <functional>
#include <string>
#include <vector>

namespace orlavo {

struct PasteSettings {
  // "paste_key": "auto" (by the focused window), "ctrl_v", "ctrl_shift_v" or
  // "shift_insert".
  std::string paste_key = "auto";
  // "terminal_window_classes": terminals beyond the known ones that paste
  // with Control+Shift+V.
  std::vector<std::string> terminal_classes;
};

// Asked at each paste.
using PasteSettingsSource = std::function<PasteSettings()>;

}  // namespace orlavo
