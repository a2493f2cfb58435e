#include "platform/key_identity.h"

namespace orlavo {

bool trigger_matches(const KeyIdentity& trigger, const KeyIdentity& reported) {
  if (const auto* named = std::get_if<NamedKey>(&trigger)) {
    const auto* other = std::get_if<NamedKey>(&reported);
    return other && *other == *named;
  }
  const auto* pressed = std::get_if<KeyCode>(&reported);
  if (!pressed) return false;
  if (const auto* character = std::get_if<KeyCharacter>(&trigger))
    return pressed->character && *pressed->character == character->character;
  return std::get<KeyCode>(trigger).code == pressed->code;
}

std::optional<Key> generic_modifier(const KeyIdentity& key) {
  const auto* named = std::get_if<NamedKey>(&key);
  if (!named) return std::nullopt;
  switch (named->key) {
    case Key::Option: case Key::LeftOption: case Key::RightOption: return Key::Option;
    case Key::Command: case Key::LeftCommand: case Key::RightCommand: return Key::Command;
    case Key::Control: case Key::LeftControl: case Key::RightControl: return Key::Control;
    case Key::Shift: case Key::LeftShift: case Key::RightShift: return Key::Shift;
    default: return std::nullopt;
  }
}

}  // namespace orlavo
