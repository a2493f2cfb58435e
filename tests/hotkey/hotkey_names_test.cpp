#include "hotkey/hotkey_names.h"

#include <gtest/gtest.h>

namespace orlavo {
namespace {

TEST(HotkeyDisplay, ShowsPresetsCodesAndCombinationsInTheWordsOfEachKeyboard) {
  struct Case {
    const char* spec;
    const char* on_mac;
    const char* on_pc;
  };
  const Case cases[] = {
      // Presets by their label, compared exactly.
      {"right_cmd", "右邊 ⌘ Cmd", "右邊 Super"},
      {"right_option", "右邊 ⌥ Option", "右邊 Alt"},
      {"right_ctrl", "右邊 ⌃ Control", "右邊 Ctrl"},
      {"right_shift", "右邊 ⇧ Shift", "右邊 Shift"},
      {"option+space", "⌥ Option + 空白鍵", "Alt + 空白鍵"},
      {"ctrl+space", "⌃ Control + 空白鍵", "Ctrl + 空白鍵"},
      {"f6", "F6", "F6"},
      {"RIGHT_OPTION", "右⌥", "右 Alt"},
      // Codes: the Mac's Fn and Globe keys have names; X keycodes have none.
      {"vk_179", "🌐 Fn/Globe", "按鍵 vk_179"},
      {"vk_63", "Fn", "按鍵 vk_63"},
      {"vk_100", "按鍵 vk_100", "按鍵 vk_100"},
      {"VK_179", "VK_179", "VK_179"},
      // Combinations: symbols or the part in upper case.
      {"ctrl+shift+k", "⌃ + ⇧ + K", "Ctrl + Shift + K"},
      {"Command+K", "⌘ + K", "Super + K"},
      {"cmd+alt+x", "⌘ + ⌥ + X", "Super + Alt + X"},
      {"f1", "F1", "F1"},
      {"capslock", "CAPSLOCK", "CAPSLOCK"},
      {"a", "A", "A"},
      {"option", "⌥", "Alt"},
      {" opt + control + x ", "⌥ + ⌃ + X", "Alt + Ctrl + X"},
      {"right_option+space", "右⌥ + 空白鍵", "右 Alt + 空白鍵"},
      {"right_cmd+right_ctrl+right_shift", "右⌘ + 右⌃ + 右⇧", "右 Super + 右 Ctrl + 右 Shift"},
      {"command+space", "⌘ + 空白鍵", "Super + 空白鍵"},
      {"ctrl++", "⌃ +  + ", "Ctrl +  + "},
      {"ß", "SS", "SS"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hotkey_display(c.spec, MAC_VOCABULARY), c.on_mac) << c.spec;
    EXPECT_EQ(hotkey_display(c.spec, LINUX_VOCABULARY), c.on_pc) << c.spec;
  }
}

TEST(HotkeyDisplay, EveryPresetHasALabelInBothVocabulariesAndNoOtherSpecDoes) {
  for (const Vocabulary* vocabulary : {&MAC_VOCABULARY, &LINUX_VOCABULARY}) {
    EXPECT_EQ(vocabulary->preset_labels.size(), HOTKEY_OPTIONS.size());
    for (const HotkeyOption& option : HOTKEY_OPTIONS)
      EXPECT_TRUE(vocabulary->preset_labels.contains(option.spec)) << option.spec;
  }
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
  EXPECT_EQ(capture_refused_text("option", MAC_VOCABULARY), "⌨️ ⌥ 不能單獨當快捷鍵，請改按其他按鍵...（Esc 取消）");
  EXPECT_EQ(capture_refused_text("cmd", LINUX_VOCABULARY), "⌨️ Super 不能單獨當快捷鍵，請改按其他按鍵...（Esc 取消）");
}

}  // namespace
}  // namespace orlavo
