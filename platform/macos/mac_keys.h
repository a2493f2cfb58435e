#pragma once
// How a Quartz key event becomes a key identity. Plain C++: the listener
// passes in the numbers it reads from the event, so this part is built and
// tested on every platform.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// The device-dependent bits below them say which side is held (the
// NX_DEVICE*KEYMASK values of IOKit's IOLLEvent.h). Apple's keyboards set
// them; some other keyboards and synthetic events leave them all clear.
constexpr std::uint64_t left_control = 0x00000001;
constexpr std::uint64_t left_shift = 0x00000002;
constexpr std::uint64_t right_shift = 0x00000004;
constexpr std::uint64_t left_command = 0x00000008;
constexpr std::uint64_t right_command = 0x00000010;
constexpr std::uint64_t left_option = 0x00000020;
constexpr std::uint64_t right_option = 0x00000040;
constexpr std::uint64_t right_control = 0x00002000;
}  // namespace mac_flags

// The printable character of what a key typed, given as the UTF-16 units the
// event carries: one code point, not a control character and not one of the
// private-use characters AppKit gives function and arrow keys. Otherwise none.
std::optional<std::string> mac_printable_character(const std::u16string& typed);

// Named keys come by name whatever modifiers are held; every other key comes
// as its virtual key code with the character it typed, if any, lower-cased:
// hotkey specs store letters in lower case, and Caps Lock or Shift must not
// turn the "a" key into another key.
KeyIdentity mac_key_identity(std::uint16_t keycode, std::optional<std::string> character = std::nullopt);

// kVK_ANSI_V: the key in the V position of an ANSI keyboard.
constexpr std::uint16_t kMacKeycodeV = 9;

// The key code that types "v" while Command is held, which is what Command+V
// has to press. `typed_with_command` says what a key code types with Command
// held in the current keyboard layout (empty when it types nothing); the V
// position is tried first, so layouts that keep it there, and "Dvorak -
// QWERTY ⌘", whose Command layer is QWERTY, give 9. A layout where no key
// types "v" gives 9 as well.
std::uint16_t mac_paste_keycode(const std::function<std::u16string(std::uint16_t keycode)>& typed_with_command);

struct KeyTransition {
  KeyIdentity key;
  bool press;
  bool operator==(const KeyTransition&) const = default;
};

// A flags-changed event says that a modifier key went down or up, but not
// which: the flags have one bit per kind, so releasing the left Option key
// while the right one is held leaves the Option bit set. Where the event
// carries the device-dependent bits of the key's kind, they say which sides
// are down. Without them the listener keeps which modifier keys are down, per
// key code, and tells the two apart from that, which drifts after a missed
// event; the bits set it right again whenever they come.
class ModifierKeys {
 public:
  // The press or release (for Caps Lock, which toggles, both) that one
  // flags-changed event stands for.
  std::vector<KeyTransition> flags_changed(std::uint16_t keycode, std::uint64_t flags);

 private:
  void set_down(std::uint16_t keycode, bool down);
  std::vector<std::uint16_t> down_;
};

}  // namespace orlavo
