#include "platform/x11/x11_keys.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

namespace orlavo {
namespace {

TEST(X11KeyIdentity, FollowsTheNamedKeyTableThenKeycodeAndCharacter) {
  struct Case {
    unsigned keycode;
    std::uint32_t keysym;
    KeyIdentity expected;
  };
  const Case cases[] = {
      // Alt is Option; the right Alt key also when the layout makes it AltGr.
      {64, XK_Alt_L, NamedKey{Key::LeftOption}},
      {108, XK_Alt_R, NamedKey{Key::RightOption}},
      {108, XK_ISO_Level3_Shift, NamedKey{Key::RightOption}},
      {108, XK_Mode_switch, NamedKey{Key::RightOption}},
      {92, XK_ISO_Level3_Shift, KeyCode{92, std::nullopt}},
      // Super is Command; sides are kept apart.
      {133, XK_Super_L, NamedKey{Key::LeftCommand}},
      {134, XK_Super_R, NamedKey{Key::RightCommand}},
      {105, XK_Control_R, NamedKey{Key::RightControl}},
      {62, XK_Shift_R, NamedKey{Key::RightShift}},
      // The keysym decides, so a Caps Lock key remapped to Control is Control.
      {66, XK_Control_L, NamedKey{Key::LeftControl}},
      {66, XK_Caps_Lock, NamedKey{Key::CapsLock}},
      {65, XK_space, NamedKey{Key::Space}},
      {23, XK_ISO_Left_Tab, NamedKey{Key::Tab}},
      {9, XK_Escape, NamedKey{Key::Esc}},
      {67, XK_F1, NamedKey{Key::F1}},
      {96, XK_F12, NamedKey{Key::F12}},
      {36, XK_Return, NamedKey{Key::Return}},
      // Everything else: keycode and printable character, if any.
      {38, XK_a, KeyCode{38, "a"}},
      {10, XK_1, KeyCode{10, "1"}},
      {47, XK_odiaeresis, KeyCode{47, "ö"}},
      {24, XK_Cyrillic_shorti, KeyCode{24, "й"}},
      {21, XK_equal, KeyCode{21, "="}},
      {104, XK_KP_Enter, KeyCode{104, std::nullopt}},
      {35, XK_dead_acute, KeyCode{35, std::nullopt}},
      {118, XK_F13, KeyCode{118, std::nullopt}},
      {204, 0, KeyCode{204, std::nullopt}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(x11_key_identity(c.keycode, c.keysym), c.expected) << "keycode " << c.keycode;
}

}  // namespace
}  // namespace orlavo
