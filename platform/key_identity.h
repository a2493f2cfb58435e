#pragma once
// What the global key listener reports for one key event, and what a hotkey
// spec builds to match against it.
#include <optional>
#include <string>
#include <variant>

namespace orlavo {

enum class Key {
  Option, LeftOption, RightOption,
  Command, LeftCommand, RightCommand,
  Control, LeftControl, RightControl,
  Shift, LeftShift, RightShift,
  Space, Tab, CapsLock, Esc,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  // Further keys a listener may report by name.
  Return, BackSpace, Delete, Insert, Home, End, PageUp, PageDown,
  Left, Right, Up, Down,
  // The desktop's own shortcut for Orlavo (a shortcuts portal): the desktop
  // has matched the keys already, so its press fires whatever the binding.
  DesktopShortcut,
};

// A key known by name. It carries no character and no code.
struct NamedKey {
  Key key;
  bool operator==(const NamedKey&) const = default;
};

// A key given by its virtual key code, with the character it produced when it
// produced one. A spec's code-only identity is a KeyCode without character.
struct KeyCode {
  long long code = 0;
  std::optional<std::string> character;  // one code point, UTF-8
  bool operator==(const KeyCode&) const = default;
};

// A spec's character-only identity: one character, no code.
struct KeyCharacter {
  std::string character;  // one code point, UTF-8
  bool operator==(const KeyCharacter&) const = default;
};

using KeyIdentity = std::variant<NamedKey, KeyCode, KeyCharacter>;

// Whether a reported key fires `trigger`: a named key equals only the same
// named key; a character-only identity equals a key that produced the same
// character; a code-only identity equals a key with the same code.
bool trigger_matches(const KeyIdentity& trigger, const KeyIdentity& reported);

// The generic modifiers. Option, LeftOption and RightOption all give Option.
std::optional<Key> generic_modifier(const KeyIdentity& key);

}  // namespace orlavo
