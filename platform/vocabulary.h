#pragma once
// The words of a desktop: what its keyboard calls the modifier keys and how
// its permissions are set up. A Mac keyboard has ⌘ Command and ⌥ Option, a PC
// keyboard Super and Alt. Hotkey specs never change with it ("right_option"
// is the right Option key on a Mac and the right Alt key on a PC), so a
// config.json moves between machines; only what the user reads does.
#include <map>
#include <string>
#include <string_view>

namespace orlavo {

struct Vocabulary {
  // The menu labels of the preset hotkeys, by spec.
  std::map<std::string_view, std::string_view> preset_labels;
  // How the parts of a combination are shown ("cmd" -> "⌘").
  std::map<std::string_view, std::string_view> key_symbols;
  // Key codes with a name of their own ("vk_179" -> "🌐 Fn/Globe"). Codes are
  // the desktop's own, so each desktop names its own.
  std::map<std::string_view, std::string_view> key_code_names;
  // The usage help; HOTKEY_PLACEHOLDER stands for the configured hotkey.
  std::string usage_help;
  // The permission guide.
  std::string permission_guide;

  static constexpr std::string_view HOTKEY_PLACEHOLDER = "{hotkey}";

  // The usage help naming `hotkey`.
  std::string usage_help_for(std::string_view hotkey) const;
};

// macOS: the texts of the menu-bar application, key symbols included.
extern const Vocabulary MAC_VOCABULARY;
// Linux: the keys of a PC keyboard; the guides of X11 and Wayland sessions.
extern const Vocabulary LINUX_VOCABULARY;

// The vocabulary of the desktop this build runs on; chosen in CMake by the
// platform folder, like the native desktop.
const Vocabulary& native_vocabulary();

}  // namespace orlavo
