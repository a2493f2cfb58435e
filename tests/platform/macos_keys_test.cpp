// The macOS listener's key logic: which identity a virtual key code gives,
// which character an event's text counts as, and how flags-changed events
// become presses and releases of the left and right modifier keys.
#include <gtest/gtest.h>

#include "platform/macos/mac_keys.h"

namespace orlavo {
namespace {

TEST(MacKeyIdentity, NamedKeysByCodeWhateverTheyTypedOtherKeysByCodeAndCharacter) {
  struct Case {
    std::uint16_t keycode;
    std::optional<std::string> character;
    KeyIdentity expected;
  };
  const Case cases[] = {
      {58, std::nullopt, NamedKey{Key::LeftOption}},
      {61, std::nullopt, NamedKey{Key::RightOption}},
      {55, std::nullopt, NamedKey{Key::LeftCommand}},
      {54, std::nullopt, NamedKey{Key::RightCommand}},
      {59, std::nullopt, NamedKey{Key::LeftControl}},
      {62, std::nullopt, NamedKey{Key::RightControl}},
      {56, std::nullopt, NamedKey{Key::LeftShift}},
      {60, std::nullopt, NamedKey{Key::RightShift}},
      {49, " ", NamedKey{Key::Space}},  // named although it typed a character
      {48, std::nullopt, NamedKey{Key::Tab}},
      {57, std::nullopt, NamedKey{Key::CapsLock}},
      {53, std::nullopt, NamedKey{Key::Esc}},
      {122, std::nullopt, NamedKey{Key::F1}},
      {120, std::nullopt, NamedKey{Key::F2}},
      {99, std::nullopt, NamedKey{Key::F3}},
      {118, std::nullopt, NamedKey{Key::F4}},
      {96, std::nullopt, NamedKey{Key::F5}},
      {97, std::nullopt, NamedKey{Key::F6}},
      {98, std::nullopt, NamedKey{Key::F7}},
      {100, std::nullopt, NamedKey{Key::F8}},
      {101, std::nullopt, NamedKey{Key::F9}},
      {109, std::nullopt, NamedKey{Key::F10}},
      {103, std::nullopt, NamedKey{Key::F11}},
      {111, std::nullopt, NamedKey{Key::F12}},
      {36, std::nullopt, NamedKey{Key::Return}},
      {126, std::nullopt, NamedKey{Key::Up}},
      // Letters by code and character; code 0 is the A position.
      {0, "a", KeyCode{0, "a"}},
      {9, "v", KeyCode{9, "v"}},
      {12, "ㄆ", KeyCode{12, "ㄆ"}},
      // Caps Lock or Shift changes the character, not the key.
      {0, "A", KeyCode{0, "a"}},
      {33, "Å", KeyCode{33, "å"}},
      {18, "!", KeyCode{18, "!"}},
      // Fn and Globe type nothing: by code alone.
      {63, std::nullopt, KeyCode{63, std::nullopt}},
      {179, std::nullopt, KeyCode{179, std::nullopt}},
      {105, std::nullopt, KeyCode{105, std::nullopt}},  // F13 is not a named key
  };
  for (const auto& c : cases)
    EXPECT_EQ(mac_key_identity(c.keycode, c.character), c.expected) << "keycode " << c.keycode;
}

TEST(MacPrintableCharacter, OneVisibleCodePointOrNone) {
  struct Case {
    std::u16string typed;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {u"a", "a"},
      {u"A", "A"},
      {u"å", "å"},
      {u"ㄅ", "ㄅ"},
      {u"\U0001F600", "\U0001F600"},  // a surrogate pair is one code point
      {u"", std::nullopt},            // a dead key types nothing yet
      {u"ab", std::nullopt},
      {u"\x01", std::nullopt},    // Control+A
      {u"\r", std::nullopt},
      {u"\x7f", std::nullopt},
      {u"\x85", std::nullopt},
      {u"\uF704", std::nullopt},  // AppKit's character for F1
      {u"\uF700", std::nullopt},  // and for the up arrow
      {std::u16string(1, char16_t(0xD83D)), std::nullopt},  // a lone surrogate
  };
  for (const auto& c : cases)
    EXPECT_EQ(mac_printable_character(c.typed), c.expected) << "of " << c.typed.size() << " units";
}

KeyTransition press(Key key) { return {NamedKey{key}, true}; }
KeyTransition release(Key key) { return {NamedKey{key}, false}; }

TEST(MacModifierKeys, TellsLeftFromRightWhenTheOtherSideKeepsTheFlagSet) {
  using namespace mac_flags;
  ModifierKeys keys;
  EXPECT_EQ(keys.flags_changed(58, option), std::vector{press(Key::LeftOption)});
  EXPECT_EQ(keys.flags_changed(61, option), std::vector{press(Key::RightOption)});
  // The left key goes up; the right one keeps the Option flag set.
  EXPECT_EQ(keys.flags_changed(58, option), std::vector{release(Key::LeftOption)});
  EXPECT_EQ(keys.flags_changed(58, option), std::vector{press(Key::LeftOption)});
  EXPECT_EQ(keys.flags_changed(58, option), std::vector{release(Key::LeftOption)});
  EXPECT_EQ(keys.flags_changed(61, 0), std::vector{release(Key::RightOption)});
  // Both sides of every kind, with other kinds held meanwhile.
  EXPECT_EQ(keys.flags_changed(54, command), std::vector{press(Key::RightCommand)});
  EXPECT_EQ(keys.flags_changed(60, command | shift), std::vector{press(Key::RightShift)});
  EXPECT_EQ(keys.flags_changed(62, command | shift | control), std::vector{press(Key::RightControl)});
  EXPECT_EQ(keys.flags_changed(62, command | shift), std::vector{release(Key::RightControl)});
  EXPECT_EQ(keys.flags_changed(60, command), std::vector{release(Key::RightShift)});
  EXPECT_EQ(keys.flags_changed(54, 0), std::vector{release(Key::RightCommand)});
}

TEST(MacModifierKeys, AClearedFlagReleasesWhateverWasMissed) {
  using namespace mac_flags;
  ModifierKeys keys;
  // Held since before the listener started: its first event is the release.
  EXPECT_EQ(keys.flags_changed(56, 0), std::vector{release(Key::LeftShift)});
  // Both Control keys down, but only one release seen: the cleared flag
  // says neither is down, so the next press of either is a press.
  keys.flags_changed(59, control);
  keys.flags_changed(62, control);
  EXPECT_EQ(keys.flags_changed(62, 0), std::vector{release(Key::RightControl)});
  EXPECT_EQ(keys.flags_changed(59, control), std::vector{press(Key::LeftControl)});
}

TEST(MacModifierKeys, CapsLockIsAPressAndReleaseEachTimeFnAndUnknownKeysByCode) {
  ModifierKeys keys;
  const std::vector one_press{press(Key::CapsLock), release(Key::CapsLock)};
  EXPECT_EQ(keys.flags_changed(57, mac_flags::caps_lock), one_press);  // lock on
  EXPECT_EQ(keys.flags_changed(57, 0), one_press);                     // lock off

  const KeyIdentity fn = KeyCode{63, std::nullopt};
  EXPECT_EQ(keys.flags_changed(63, mac_flags::fn), (std::vector<KeyTransition>{{fn, true}}));
  EXPECT_EQ(keys.flags_changed(63, 0), (std::vector<KeyTransition>{{fn, false}}));

  // A key with no flag of its own alternates.
  const KeyIdentity globe = KeyCode{179, std::nullopt};
  EXPECT_EQ(keys.flags_changed(179, 0), (std::vector<KeyTransition>{{globe, true}}));
  EXPECT_EQ(keys.flags_changed(179, 0), (std::vector<KeyTransition>{{globe, false}}));
}

TEST(MacModifierKeys, DeviceBitsSayWhichSidesAreDownWhateverWasMissed) {
  using namespace mac_flags;
  ModifierKeys keys;
  // The right Option key went down before the listener started; its press
  // was never seen. The left key's events carry both sides' bits.
  EXPECT_EQ(keys.flags_changed(58, option | left_option | right_option), std::vector{press(Key::LeftOption)});
  EXPECT_EQ(keys.flags_changed(58, option | right_option), std::vector{release(Key::LeftOption)});
  // Tracking alone would take this for a press of the right key.
  EXPECT_EQ(keys.flags_changed(61, option | left_option), std::vector{release(Key::RightOption)});

  // A release that was missed (the tap was switched off meanwhile): the
  // next event of the same key is its press again, not a release.
  EXPECT_EQ(keys.flags_changed(54, command | right_command), std::vector{press(Key::RightCommand)});
  EXPECT_EQ(keys.flags_changed(54, command | right_command), std::vector{press(Key::RightCommand)});

  // Every kind, by its own bits.
  EXPECT_EQ(keys.flags_changed(60, command | right_command | shift | right_shift), std::vector{press(Key::RightShift)});
  EXPECT_EQ(keys.flags_changed(56, command | right_command | shift | left_shift | right_shift),
            std::vector{press(Key::LeftShift)});
  EXPECT_EQ(keys.flags_changed(62, control | right_control), std::vector{press(Key::RightControl)});
  EXPECT_EQ(keys.flags_changed(59, control | left_control | right_control), std::vector{press(Key::LeftControl)});
  EXPECT_EQ(keys.flags_changed(62, control | left_control), std::vector{release(Key::RightControl)});
}

TEST(MacModifierKeys, WithoutDeviceBitsTrackingTakesOverFromWhatTheBitsLastSaid) {
  using namespace mac_flags;
  ModifierKeys keys;
  keys.flags_changed(61, option | right_option);  // right Option down, with bits
  // A keyboard without the bits: the left key goes down and up while the
  // right one is still held.
  EXPECT_EQ(keys.flags_changed(58, option), std::vector{press(Key::LeftOption)});
  EXPECT_EQ(keys.flags_changed(58, option), std::vector{release(Key::LeftOption)});
  EXPECT_EQ(keys.flags_changed(61, 0), std::vector{release(Key::RightOption)});
}

// What a key code types with Command held, in three layouts.
std::u16string qwerty(std::uint16_t keycode) {
  switch (keycode) {
    case 9: return u"v";
    case 40: return u"k";
    case 47: return u".";
    default: return u"";
  }
}
std::u16string dvorak(std::uint16_t keycode) {
  switch (keycode) {
    case 9: return u"k";
    case 40: return u"t";
    case 47: return u"v";
    default: return u"";
  }
}
std::u16string no_latin_letters(std::uint16_t keycode) { return keycode == 9 ? u"м" : u""; }

TEST(MacPasteKeycode, TheKeyThatTypesVWithCommandHeld) {
  // ABC (under the Zhuyin and Pinyin input methods too), and "Dvorak -
  // QWERTY ⌘", which types Dvorak but QWERTY while Command is held.
  EXPECT_EQ(mac_paste_keycode(qwerty), 9);
  EXPECT_EQ(mac_paste_keycode(dvorak), 47);
  EXPECT_EQ(mac_paste_keycode([](std::uint16_t keycode) { return keycode == 9 ? u"V" : u""; }), 9)
      << "a layout whose Command layer types capitals";
  EXPECT_EQ(mac_paste_keycode(no_latin_letters), 9) << "no key types v: the V position";
}

TEST(MacPasteKeycode, TriesTheVPositionFirst) {
  // Both 9 and another key type "v": the V position wins, and once it types
  // "v" no other key is asked.
  int asked = 0;
  EXPECT_EQ(mac_paste_keycode([&](std::uint16_t keycode) {
              ++asked;
              return keycode == 9 || keycode == 3 ? u"v" : u"";
            }),
            9);
  EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace orlavo
