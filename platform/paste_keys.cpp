#include "platform/paste_keys.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace orlavo {
namespace {

// WM_CLASS names (instance or class) and Wayland app IDs of terminals whose
// paste is Control+Shift+V. XTerm and UXTerm bind nothing to it unless
// configured, and urxvt has no key for the CLIPBOARD at all (Control+Shift
// starts its ISO 14755 input), so they are left to the user's list.
constexpr std::array<std::string_view, 29> TERMINALS = {
    // X11 window classes (some are app IDs too)
    "gnome-terminal", "gnome-terminal-server", "konsole", "yakuake", "xfce4-terminal", "lxterminal", "tilix",
    "terminator", "kitty", "alacritty", "org.wezfurlong.wezterm", "foot", "footclient", "mate-terminal",
    "qterminal", "terminology", "st-256color", "kgx", "guake", "tilda", "sakura", "com.mitchellh.ghostty", "ptyxis",
    // Wayland app IDs
    "org.gnome.Terminal", "org.gnome.Console", "org.kde.konsole", "org.kde.yakuake", "com.gexperts.Tilix",
    "org.gnome.Ptyxis"};

bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

bool pastes_with_shift(std::string_view instance, std::string_view class_name,
                       const std::vector<std::string>& extra_classes) {
  const auto names = [&](std::string_view listed) {
    return !listed.empty() && (same_name(listed, instance) || same_name(listed, class_name));
  };
  return std::any_of(TERMINALS.begin(), TERMINALS.end(), names) ||
         std::any_of(extra_classes.begin(), extra_classes.end(), names);
}

std::optional<PasteKeys> chosen_paste_keys(std::string_view choice) {
  if (choice == "ctrl_v") return PasteKeys::control_v;
  if (choice == "ctrl_shift_v") return PasteKeys::control_shift_v;
  if (choice == "shift_insert") return PasteKeys::shift_insert;
  return std::nullopt;
}

const char* paste_keys_name(PasteKeys keys) {
  switch (keys) {
    case PasteKeys::control_shift_v: return "Control+Shift+V";
    case PasteKeys::shift_insert: return "Shift+Insert";
    case PasteKeys::control_v: break;
  }
  return "Control+V";
}

PasteKeyChoice choose_paste_keys(const PasteSettings& settings, const FocusedWindowQuery& focused) {
  if (const std::optional<PasteKeys> chosen = chosen_paste_keys(settings.paste_key))
    return {*chosen, "chosen in the menu"};
  const std::optional<FocusedWindow> window = focused ? focused() : std::nullopt;
  if (!window || !pastes_with_shift(window->instance, window->class_name, settings.terminal_classes))
    return {automatic_paste_keys(false), {}};
  return {automatic_paste_keys(true),
          "terminal: " + (window->class_name.empty() ? window->instance : window->class_name)};
}

std::string paste_keys_description(const PasteKeyChoice& choice, std::string_view method) {
  std::string said(method);
  if (!said.empty() && !choice.reason.empty()) said += ", ";
  said += choice.reason;
  const std::string name = paste_keys_name(choice.keys);
  return said.empty() ? name : name + " (" + said + ")";
}

}  // namespace orlavo
