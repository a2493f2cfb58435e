#pragma once
// Hotkey specs: the text form of the hotkey kept under "hotkey" in the
// configuration, the binding parsed from it, and the preset hotkeys.
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/key_identity.h"

namespace orlavo {

// A parsed hotkey spec. Immutable once made: a new spec makes a new Binding.
struct Binding {
  std::set<Key> mods;                   // generic modifiers that must be held
  std::optional<KeyIdentity> trigger;   // without one the binding never fires
  bool single_mod = false;              // fires on the trigger alone

  bool operator==(const Binding&) const = default;
};

// Case and surrounding white space don't matter. A spec is a name of the
// right-hand single keys ("right_option"...), "vk_" and a decimal key code, or
// parts joined by "+" (modifier names, trigger names, or one character);
// parts that are none of these are ignored. Never fails: a spec it can't use
// gives a binding without a trigger.
Binding parse_hotkey(std::string_view spec);

// Whether the binding made from this spec can never fire because it has no
// trigger ("tab", "f1", "option", "ctrl++", ...).
bool is_dead_spec(std::string_view spec);

struct HotkeyOption {
  std::string_view spec;  // its menu label comes from the desktop's Vocabulary
};

// The preset hotkeys, in menu order.
inline constexpr std::array<HotkeyOption, 10> HOTKEY_OPTIONS{{
    {"right_cmd"},
    {"right_option"},
    {"right_ctrl"},
    {"right_shift"},
    {"option+space"},
    {"ctrl+space"},
    {"f5"},
    {"f6"},
    {"f7"},
    {"f8"},
}};

// The preset whose spec equals `spec` exactly (case included), if any.
const HotkeyOption* find_hotkey_option(std::string_view spec);

// Holds the current binding and replaces it as one unit, so a reader on the
// listener thread never sees the modifiers of one binding with the trigger of
// another. A reader keeps the binding it loaded alive for as long as it needs.
class BindingHolder {
 public:
  explicit BindingHolder(Binding initial = {})
      : current_(std::make_shared<const Binding>(std::move(initial))) {}

  std::shared_ptr<const Binding> load() const {
    std::lock_guard lock(mutex_);
    return current_;
  }

  void store(Binding next) {
    auto replacement = std::make_shared<const Binding>(std::move(next));
    std::lock_guard lock(mutex_);
    current_.swap(replacement);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Binding> current_;
};

}  // namespace orlavo
