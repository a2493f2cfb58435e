#include "hotkey/hotkey_names.h"

#include "hotkey/hotkey_spec.h"
#include "base/unicode.h"

namespace orlavo {
namespace {

constexpr std::string_view kVirtualKeyPrefix = "vk_";

std::string display_combination(std::string_view spec, const Vocabulary& vocabulary) {
  const std::string text = lower_case(spec);
  std::string shown;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = text.find('+', start);
    std::string part = strip_white_space(std::string_view(text).substr(start, plus - start));
    if (start > 0) shown += " + ";
    auto symbol = vocabulary.key_symbols.find(part);
    shown += symbol != vocabulary.key_symbols.end() ? std::string(symbol->second) : upper_case(part);
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return shown;
}

}  // namespace

const std::map<Key, std::string_view> MOD_NAMES{
    {Key::Option, "option"},        {Key::LeftOption, "option"},  {Key::RightOption, "right_option"},
    {Key::Command, "cmd"},          {Key::LeftCommand, "cmd"},    {Key::RightCommand, "right_cmd"},
    {Key::Control, "ctrl"},         {Key::LeftControl, "ctrl"},   {Key::RightControl, "right_ctrl"},
    {Key::Shift, "shift"},          {Key::LeftShift, "shift"},    {Key::RightShift, "right_shift"},
};

const std::map<Key, std::string_view> KEY_NAMES{
    {Key::Space, "space"}, {Key::Tab, "tab"}, {Key::CapsLock, "capslock"},
    {Key::F1, "f1"},       {Key::F2, "f2"},   {Key::F3, "f3"},   {Key::F4, "f4"},
    {Key::F5, "f5"},       {Key::F6, "f6"},   {Key::F7, "f7"},   {Key::F8, "f8"},
    {Key::F9, "f9"},       {Key::F10, "f10"}, {Key::F11, "f11"}, {Key::F12, "f12"},
    {Key::Esc, "esc"},
};

std::string preset_label(const HotkeyOption& option, const Vocabulary& vocabulary) {
  return std::string(vocabulary.preset_labels.at(option.spec));
}

std::string hotkey_display(std::string_view spec, const Vocabulary& vocabulary) {
  if (const auto* option = find_hotkey_option(spec)) return preset_label(*option, vocabulary);
  if (spec.starts_with(kVirtualKeyPrefix)) {
    const auto& names = vocabulary.key_code_names;
    if (auto named = names.find(spec); named != names.end()) return std::string(named->second);
    return "按鍵 " + std::string(spec);
  }
  return display_combination(spec, vocabulary);
}

std::optional<std::string> key_to_str(const KeyIdentity& key) {
  if (const auto* named = std::get_if<NamedKey>(&key)) {
    if (auto name = MOD_NAMES.find(named->key); name != MOD_NAMES.end()) return std::string(name->second);
    if (auto name = KEY_NAMES.find(named->key); name != KEY_NAMES.end()) return std::string(name->second);
    return std::nullopt;
  }
  if (const auto* coded = std::get_if<KeyCode>(&key)) {
    if (coded->character && !coded->character->empty()) return lower_case(*coded->character);
  }
  return std::nullopt;
}

CaptureStep capture_key(const KeyIdentity& key) {
  using Kind = CaptureStep::Kind;
  if (key == KeyIdentity{NamedKey{Key::Esc}}) return {Kind::cancel, {}};
  std::string spec;
  if (auto name = key_to_str(key); name && !name->empty()) {
    spec = *name;
  } else if (const auto* coded = std::get_if<KeyCode>(&key); coded && coded->code != 0) {
    spec = std::string(kVirtualKeyPrefix) + std::to_string(coded->code);
  } else {
    return {Kind::wait, {}};
  }
  const Binding binding = parse_hotkey(spec);
  const bool fires_on_this_key =
      binding.trigger && binding.mods.empty() && trigger_matches(*binding.trigger, key);
  return {fires_on_this_key ? Kind::finish : Kind::refuse, spec};
}

std::string capture_refused_text(std::string_view spec, const Vocabulary& vocabulary) {
  return "⌨️ " + hotkey_display(spec, vocabulary) + " 不能單獨當快捷鍵，請改按其他按鍵...（Esc 取消）";
}

}  // namespace orlavo
