#include "hotkey/hotkey_names.h"

#include <gtest/gtest.h>

namespace orlavo {
namespace {

TEST(HotkeyDisplay, ShowsPresetsCodesAndCombinations) {
  const std::pair<const char*, const char*> cases[] = {
      // Presets by their label, compared exactly.
      {"right_option", "右邊 ⌥ Option"},
      {"option+space", "⌥ Option + 空白鍵"},
      {"f6", "F6"},
      {"RIGHT_OPTION", "右⌥"},
      // Codes.
      {"vk_179", "🌐 Fn/Globe"},
      {"vk_63", "Fn"},
      {"vk_100", "按鍵 vk_100"},
      {"VK_179", "VK_179"},
      // Combinations: symbols or the part in upper case.
      {"ctrl+shift+k", "⌃ + ⇧ + K"},
      {"Command+K", "⌘ + K"},
      {"f1", "F1"},
      {"capslock", "CAPSLOCK"},
      {"a", "A"},
      {"option", "⌥"},
      {" opt + control + x ", "⌥ + ⌃ + X"},
      {"right_option+space", "右⌥ + 空白鍵"},
      {"command+space", "⌘ + 空白鍵"},
      {"ctrl++", "⌃ +  + "},
      {"ß", "SS"},
  };
  for (const auto& [spec, shown] : cases) EXPECT_EQ(hotkey_display(spec), shown) << spec;
}

TEST(KeyToStr, NamesModifiersNamedKeysAndCharacters) {
  const std::pair<KeyIdentity, std::optional<std::string>> cases[] = {
      {NamedKey{Key::Option}, "option"},
      {NamedKey{Key::LeftOption}, "option"},
      {NamedKey{Key::RightOption}, "right_option"},
      {NamedKey{Key::LeftCommand}, "cmd"},
      {NamedKey{Key::RightCommand}, "right_cmd"},
      {NamedKey{Key::LeftControl}, "ctrl"},
      {NamedKey{Key::RightShift}, "right_shift"},
      {NamedKey{Key::Space}, "space"},
      {NamedKey{Key::CapsLock}, "capslock"},
      {NamedKey{Key::F3}, "f3"},
      {NamedKey{Key::Esc}, "esc"},
      {NamedKey{Key::Return}, std::nullopt},
      {KeyCode{38, "a"}, "a"},
      {KeyCode{38, "Q"}, "q"},
      {KeyCode{63, std::nullopt}, std::nullopt},
      {KeyCode{12, ""}, std::nullopt},
      {KeyCharacter{"a"}, std::nullopt},
  };
  for (const auto& [key, name] : cases) EXPECT_EQ(key_to_str(key), name) << name.value_or("(none)");
}

TEST(CaptureKey, DecidesWhatEachPressDoes) {
  using Kind = CaptureStep::Kind;
  struct Case {
    KeyIdentity key;
    Kind kind;
    std::string spec;
  };
  const Case cases[] = {
      {NamedKey{Key::Esc}, Kind::cancel, ""},
      {NamedKey{Key::RightCommand}, Kind::finish, "right_cmd"},
      {NamedKey{Key::RightOption}, Kind::finish, "right_option"},
      {NamedKey{Key::F5}, Kind::finish, "f5"},
      {NamedKey{Key::Space}, Kind::finish, "space"},
      {KeyCode{38, "a"}, Kind::finish, "a"},
      {KeyCode{0, "q"}, Kind::finish, "q"},
      {KeyCode{63, std::nullopt}, Kind::finish, "vk_63"},
      {KeyCode{179, std::nullopt}, Kind::finish, "vk_179"},
      {KeyCode{100, std::nullopt}, Kind::finish, "vk_100"},
      // Nothing to store: capture waits for another key.
      {KeyCode{0, std::nullopt}, Kind::wait, ""},
      {NamedKey{Key::Return}, Kind::wait, ""},
      // Keys whose spec would make a binding that never fires on them.
      {NamedKey{Key::LeftOption}, Kind::refuse, "option"},
      {NamedKey{Key::Command}, Kind::refuse, "cmd"},
      {NamedKey{Key::LeftControl}, Kind::refuse, "ctrl"},
      {NamedKey{Key::LeftShift}, Kind::refuse, "shift"},
      {NamedKey{Key::Tab}, Kind::refuse, "tab"},
      {NamedKey{Key::CapsLock}, Kind::refuse, "capslock"},
      {NamedKey{Key::F1}, Kind::refuse, "f1"},
      {NamedKey{Key::F4}, Kind::refuse, "f4"},
      {KeyCode{21, "+"}, Kind::refuse, "+"},
      {KeyCode{38, "A"}, Kind::refuse, "a"},
  };
  for (const auto& c : cases) {
    const CaptureStep step = capture_key(c.key);
    EXPECT_EQ(step.kind, c.kind) << c.spec;
    EXPECT_EQ(step.spec, c.spec);
  }
}

TEST(CaptureKey, RefusalTextNamesTheKeyAndKeepsEscapeOpen) {
  EXPECT_EQ(capture_refused_text("option"), "⌨️ ⌥ 不能單獨當快捷鍵，請改按其他按鍵...（Esc 取消）");
}

}  // namespace
}  // namespace orlavo
