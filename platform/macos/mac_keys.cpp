#include "platform/macos/mac_keys.h"

#include <algorithm>

#include "base/unicode.h"

namespace orlavo {
namespace {

// Virtual key codes of the Apple keyboard: the kVK_ constants of HIToolbox,
// which name physical keys whatever the layout.
struct NamedKeyRow {
  std::uint16_t keycode;
  Key key;
};

// The one table of named keys.
constexpr NamedKeyRow kNamedKeys[] = {
    {58, Key::LeftOption},   {61, Key::RightOption},
    {55, Key::LeftCommand},  {54, Key::RightCommand},
    {59, Key::LeftControl},  {62, Key::RightControl},
    {56, Key::LeftShift},    {60, Key::RightShift},
    {49, Key::Space},        {48, Key::Tab},
    {57, Key::CapsLock},     {53, Key::Esc},
    {122, Key::F1},  {120, Key::F2},  {99, Key::F3},   {118, Key::F4},
    {96, Key::F5},   {97, Key::F6},   {98, Key::F7},   {100, Key::F8},
    {101, Key::F9},  {109, Key::F10}, {103, Key::F11}, {111, Key::F12},
    {36, Key::Return},
    {51, Key::BackSpace},  // the key labelled "delete"
    {117, Key::Delete},    // forward delete
    {115, Key::Home},  {119, Key::End},  {116, Key::PageUp},  {121, Key::PageDown},
    {123, Key::Left},  {124, Key::Right}, {126, Key::Up},     {125, Key::Down},
};

constexpr std::uint16_t kCapsLock = 57;
constexpr std::uint16_t kFunction = 63;

// The two keys of one kind of modifier, with the device-dependent bit of each.
struct ModifierSides {
  std::uint16_t left, right;
  std::uint64_t kind, left_bit, right_bit;
};

constexpr ModifierSides kModifierSides[] = {
    {56, 60, mac_flags::shift, mac_flags::left_shift, mac_flags::right_shift},
    {59, 62, mac_flags::control, mac_flags::left_control, mac_flags::right_control},
    {58, 61, mac_flags::option, mac_flags::left_option, mac_flags::right_option},
    {55, 54, mac_flags::command, mac_flags::left_command, mac_flags::right_command},
};

const ModifierSides* sides_of(std::uint16_t keycode) {
  for (const auto& sides : kModifierSides)
    if (sides.left == keycode || sides.right == keycode) return &sides;
  return nullptr;
}

// The flag bit a modifier key sets while it is down; 0 for other keys.
std::uint64_t flag_of(std::uint16_t keycode) {
  switch (keycode) {
    case 56: case 60: return mac_flags::shift;
    case 59: case 62: return mac_flags::control;
    case 58: case 61: return mac_flags::option;
    case 55: case 54: return mac_flags::command;
    case kFunction: return mac_flags::fn;
    default: return 0;
  }
}

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// The one code point that `units` hold, or none.
std::optional<char32_t> single_code_point(const std::u16string& units) {
  if (units.size() == 1) {
    if (units[0] >= 0xD800 && units[0] < 0xE000) return std::nullopt;  // a lone surrogate
    return units[0];
  }
  if (units.size() == 2 && units[0] >= 0xD800 && units[0] < 0xDC00 && units[1] >= 0xDC00 &&
      units[1] < 0xE000)
    return 0x10000 + ((char32_t(units[0]) - 0xD800) << 10) + (char32_t(units[1]) - 0xDC00);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> mac_printable_character(const std::u16string& typed) {
  const std::optional<char32_t> code_point = single_code_point(typed);
  if (!code_point) return std::nullopt;
  const char32_t c = *code_point;
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return std::nullopt;  // control characters
  if (c >= 0xF700 && c <= 0xF8FF) return std::nullopt;            // AppKit's function-key characters
  std::string utf8;
  append_utf8(utf8, c);
  return utf8;
}

KeyIdentity mac_key_identity(std::uint16_t keycode, std::optional<std::string> character) {
  for (const auto& row : kNamedKeys)
    if (row.keycode == keycode) return NamedKey{row.key};
  if (character) character = lower_case(*character);
  return KeyCode{keycode, std::move(character)};
}

std::uint16_t mac_paste_keycode(const std::function<std::u16string(std::uint16_t keycode)>& typed_with_command) {
  const auto types_v = [&](std::uint16_t keycode) {
    const std::u16string typed = typed_with_command(keycode);
    return typed == u"v" || typed == u"V";
  };
  if (types_v(kMacKeycodeV)) return kMacKeycodeV;
  for (std::uint16_t keycode = 0; keycode < 128; ++keycode)  // every virtual key code of a keyboard
    if (keycode != kMacKeycodeV && types_v(keycode)) return keycode;
  return kMacKeycodeV;
}

void ModifierKeys::set_down(std::uint16_t keycode, bool down) {
  const auto held = std::find(down_.begin(), down_.end(), keycode);
  if (down && held == down_.end()) down_.push_back(keycode);
  if (!down && held != down_.end()) down_.erase(held);
}

std::vector<KeyTransition> ModifierKeys::flags_changed(std::uint16_t keycode, std::uint64_t flags) {
  const KeyIdentity key = mac_key_identity(keycode);
  // Each flags-changed event of Caps Lock is one press of the key; the flag
  // tells whether the lock is on, not whether the key is down.
  if (keycode == kCapsLock) return {{key, true}, {key, false}};

  // The device-dependent bits, when the event has them, tell both sides
  // apart; they also put right whatever a missed event left wrong.
  if (const ModifierSides* sides = sides_of(keycode);
      sides && (flags & sides->kind) && (flags & (sides->left_bit | sides->right_bit))) {
    set_down(sides->left, flags & sides->left_bit);
    set_down(sides->right, flags & sides->right_bit);
    const std::uint64_t own_bit = keycode == sides->left ? sides->left_bit : sides->right_bit;
    return {{key, (flags & own_bit) != 0}};
  }

  const auto held = std::find(down_.begin(), down_.end(), keycode);
  const std::uint64_t flag = flag_of(keycode);
  if (flag && !(flags & flag)) {
    // No key of this kind is down any more, on either side.
    std::erase_if(down_, [flag](std::uint16_t code) { return flag_of(code) == flag; });
    return {{key, false}};
  }
  // The flag is still set (the other side may hold it), or the key has no
  // flag of its own: the key's own state decides.
  if (held != down_.end()) {
    down_.erase(held);
    return {{key, false}};
  }
  down_.push_back(keycode);
  return {{key, true}};
}

}  // namespace orlavo
