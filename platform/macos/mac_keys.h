#pragma once
// How a Quartz key event becomes a key identity. Plain C++: the listener
// passes in the numbers it reads from the event, so this part is built and
// tested on every platform.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/key_identity.h"

namespace orlavo {

// The bits of CGEventFlags that say which kind of modifier is held.
namespace mac_flags {
constexpr std::uint64_t caps_lock = 0x00010000;  // kCGEventFlagMaskAlphaShift
constexpr std::uint64_t shift = 0x00020000;      // kCGEventFlagMaskShift
constexpr std::uint64_t control = 0x00040000;    // kCGEventFlagMaskControl
constexpr std::uint64_t option = 0x00080000;     // kCGEventFlagMaskAlternate
constexpr std::uint64_t command = 0x00100000;    // kCGEventFlagMaskCommand
constexpr std::uint64_t fn = 0x00800000;         // kCGEventFlagMaskSecondaryFn
}  // namespace mac_flags

// The printable character of what a key typed, given as the UTF-16 units the
// event carries: one code point, not a control character and not one of the
// private-use characters AppKit gives function and arrow keys. Otherwise none.
std::optional<std::string> mac_printable_character(const std::u16string& typed);

// Named keys come by name whatever modifiers are held; every other key comes
// as its virtual key code with the character it typed, if any.
KeyIdentity mac_key_identity(std::uint16_t keycode, std::optional<std::string> character = std::nullopt);

struct KeyTransition {
  KeyIdentity key;
  bool press;
  bool operator==(const KeyTransition&) const = default;
};

// A flags-changed event says that a modifier key went down or up, but not
// which: the flags have one bit per kind, so releasing the left Option key
// while the right one is held leaves the Option bit set. The listener keeps
// which modifier keys are down, per key code, and tells the two apart.
class ModifierKeys {
 public:
  // The press or release (for Caps Lock, which toggles, both) that one
  // flags-changed event stands for.
  std::vector<KeyTransition> flags_changed(std::uint16_t keycode, std::uint64_t flags);

 private:
  std::vector<std::uint16_t> down_;
};

}  // namespace orlavo
