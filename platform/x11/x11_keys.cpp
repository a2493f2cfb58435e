#include "platform/x11/x11_keys.h"

#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

namespace orlavo {
namespace {

// Physical keycodes of an evdev keyboard, the keycodes every current X
// server uses.
constexpr unsigned kAnyKeycode = 0;
constexpr unsigned kEvdevRightAlt = 108;

struct NamedKeyRow {
  std::uint32_t keysym;
  unsigned keycode;  // kAnyKeycode: the keysym decides alone
  Key key;
};

// The one table of named keys. Alt is Option and Super is Command. The right
// Alt key is right Option also on layouts that make it AltGr (a third-level
// shift or mode switch): there the keysym alone would not say which key it
// is, so those rows also name the physical key. A keysym found nowhere here
// leaves the key to be reported by its keycode.
constexpr NamedKeyRow kNamedKeys[] = {
    {XK_Alt_L, kAnyKeycode, Key::LeftOption},
    {XK_Meta_L, kAnyKeycode, Key::LeftOption},
    {XK_Alt_R, kAnyKeycode, Key::RightOption},
    {XK_Meta_R, kAnyKeycode, Key::RightOption},
    {XK_ISO_Level3_Shift, kEvdevRightAlt, Key::RightOption},
    {XK_Mode_switch, kEvdevRightAlt, Key::RightOption},
    {XK_Super_L, kAnyKeycode, Key::LeftCommand},
    {XK_Super_R, kAnyKeycode, Key::RightCommand},
    {XK_Control_L, kAnyKeycode, Key::LeftControl},
    {XK_Control_R, kAnyKeycode, Key::RightControl},
    {XK_Shift_L, kAnyKeycode, Key::LeftShift},
    {XK_Shift_R, kAnyKeycode, Key::RightShift},
    {XK_space, kAnyKeycode, Key::Space},
    {XK_Tab, kAnyKeycode, Key::Tab},
    {XK_ISO_Left_Tab, kAnyKeycode, Key::Tab},
    {XK_Caps_Lock, kAnyKeycode, Key::CapsLock},
    {XK_Escape, kAnyKeycode, Key::Esc},
    {XK_F1, kAnyKeycode, Key::F1},
    {XK_F2, kAnyKeycode, Key::F2},
    {XK_F3, kAnyKeycode, Key::F3},
    {XK_F4, kAnyKeycode, Key::F4},
    {XK_F5, kAnyKeycode, Key::F5},
    {XK_F6, kAnyKeycode, Key::F6},
    {XK_F7, kAnyKeycode, Key::F7},
    {XK_F8, kAnyKeycode, Key::F8},
    {XK_F9, kAnyKeycode, Key::F9},
    {XK_F10, kAnyKeycode, Key::F10},
    {XK_F11, kAnyKeycode, Key::F11},
    {XK_F12, kAnyKeycode, Key::F12},
    {XK_Return, kAnyKeycode, Key::Return},
    {XK_BackSpace, kAnyKeycode, Key::BackSpace},
    {XK_Delete, kAnyKeycode, Key::Delete},
    {XK_Insert, kAnyKeycode, Key::Insert},
    {XK_Home, kAnyKeycode, Key::Home},
    {XK_End, kAnyKeycode, Key::End},
    {XK_Prior, kAnyKeycode, Key::PageUp},
    {XK_Next, kAnyKeycode, Key::PageDown},
    {XK_Left, kAnyKeycode, Key::Left},
    {XK_Right, kAnyKeycode, Key::Right},
    {XK_Up, kAnyKeycode, Key::Up},
    {XK_Down, kAnyKeycode, Key::Down},
};

// The printable character a keysym stands for; control characters (keypad
// Enter gives a carriage return) and dead keys count as none.
std::optional<std::string> printable_character(std::uint32_t keysym) {
  const std::uint32_t code_point = xkb_keysym_to_utf32(keysym);
  if (code_point < 0x20 || (code_point >= 0x7f && code_point < 0xa0)) return std::nullopt;
  char utf8[8];
  const int size = xkb_keysym_to_utf8(keysym, utf8, sizeof utf8);
  if (size <= 1) return std::nullopt;
  return std::string(utf8, size - 1);  // size counts the terminating NUL
}

}  // namespace

KeyIdentity x11_key_identity(unsigned keycode, std::uint32_t keysym) {
  for (const auto& row : kNamedKeys)
    if (row.keysym == keysym && (row.keycode == kAnyKeycode || row.keycode == keycode))
      return NamedKey{row.key};
  return KeyCode{keycode, printable_character(keysym)};
}

}  // namespace orlavo
