#include "hotkey/hotkey_matcher.h"

#include <algorithm>

namespace orlavo {

bool HotkeyMatcher::is_single_key(const Binding& binding, const KeyIdentity& key) {
  if (key == KeyIdentity{NamedKey{Key::DesktopShortcut}}) return true;
  return binding.single_mod && binding.trigger && trigger_matches(*binding.trigger, key);
}

bool HotkeyMatcher::press(const Binding& binding, const KeyIdentity& key) {
  if (is_single_key(binding, key)) return true;
  if (binding.single_mod) return false;
  if (auto modifier = generic_modifier(key)) pressed_mods_.insert(*modifier);
  return binding.trigger && trigger_matches(*binding.trigger, key) &&
         std::includes(pressed_mods_.begin(), pressed_mods_.end(), binding.mods.begin(),
                       binding.mods.end());
}

void HotkeyMatcher::release(const Binding& binding, const KeyIdentity& key) {
  if (binding.single_mod) return;
  if (auto modifier = generic_modifier(key)) pressed_mods_.erase(*modifier);
}

}  // namespace orlavo
