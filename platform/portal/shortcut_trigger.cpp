#include "platform/portal/shortcut_trigger.h"

#include <map>
#include <utility>

namespace orlavo {
namespace {

// In the order the desktops write them.
const std::pair<Key, const char*> MODIFIER_NAMES[] = {
    {Key::Control, "CTRL"}, {Key::Option, "ALT"}, {Key::Shift, "SHIFT"}, {Key::Command, "LOGO"}};

const std::map<Key, const char*> KEYSYM_NAMES = {
    {Key::Space, "space"},  {Key::Tab, "Tab"},         {Key::Esc, "Escape"},       {Key::Return, "Return"},
    {Key::BackSpace, "BackSpace"}, {Key::Delete, "Delete"}, {Key::Insert, "Insert"}, {Key::Home, "Home"},
    {Key::End, "End"},      {Key::PageUp, "Page_Up"}, {Key::PageDown, "Page_Down"}, {Key::Left, "Left"},
    {Key::Right, "Right"},  {Key::Up, "Up"},           {Key::Down, "Down"},
    {Key::F1, "F1"},   {Key::F2, "F2"},   {Key::F3, "F3"},   {Key::F4, "F4"},
    {Key::F5, "F5"},   {Key::F6, "F6"},   {Key::F7, "F7"},   {Key::F8, "F8"},
    {Key::F9, "F9"},   {Key::F10, "F10"}, {Key::F11, "F11"}, {Key::F12, "F12"},
};

// A key's keysym name. Letters and digits are their own names; other
// characters have names of their own ("comma") that are not worth a table.
std::optional<std::string> keysym_name(const KeyIdentity& key) {
  if (const auto* named = std::get_if<NamedKey>(&key)) {
    const auto found = KEYSYM_NAMES.find(named->key);
    if (found == KEYSYM_NAMES.end()) return std::nullopt;
    return found->second;
  }
  if (const auto* character = std::get_if<KeyCharacter>(&key)) {
    const std::string& text = character->character;
    const bool alphanumeric = text.size() == 1 && ((text[0] >= 'a' && text[0] <= 'z') ||
                                                   (text[0] >= '0' && text[0] <= '9'));
    if (alphanumeric) return text;
  }
  return std::nullopt;
}

}  // namespace

bool is_lone_modifier(const Binding& binding) {
  return binding.single_mod && binding.trigger && generic_modifier(*binding.trigger).has_value();
}

std::optional<std::string> portal_trigger(const Binding& binding) {
  if (!binding.trigger || binding.single_mod) return std::nullopt;
  const std::optional<std::string> key = keysym_name(*binding.trigger);
  if (!key) return std::nullopt;
  std::string trigger;
  for (const auto& [modifier, name] : MODIFIER_NAMES)
    if (binding.mods.count(modifier)) trigger += std::string(name) + "+";
  return trigger + *key;
}

}  // namespace orlavo
