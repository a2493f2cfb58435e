#pragma once
// Matching key events from the global listener against the hotkey binding.
#include <set>

#include "hotkey/hotkey_spec.h"
#include "platform/key_identity.h"

namespace orlavo {

// The held generic modifiers (`pressed_mods`) and the press/release rules.
// Used on the listener thread only; the caller leaves both calls out while
// hotkey capture is on, which leaves the held modifiers alone then.
class HotkeyMatcher {
 public:
  // Whether this press fires the binding. For a combination binding the
  // press of a modifier (either side) is recorded first; further held
  // modifiers don't prevent a match.
  bool press(const Binding& binding, const KeyIdentity& key);

  // A release never fires. For a combination binding it forgets the released
  // modifier, even when the key of the other side is still down.
  void release(const Binding& binding, const KeyIdentity& key);

  // Whether the key alone is the whole binding: the trigger of a single-key
  // binding, or the desktop's own shortcut. Its release can end a hold.
  static bool is_single_key(const Binding& binding, const KeyIdentity& key);

  const std::set<Key>& pressed_mods() const { return pressed_mods_; }

 private:
  std::set<Key> pressed_mods_;
};

}  // namespace orlavo
