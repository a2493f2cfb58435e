#include "hotkey/hotkey_spec.h"

#include <charconv>
#include <map>

#include "base/unicode.h"

namespace orlavo {
namespace {

// Names that stand alone for one right-hand modifier key.
const std::map<std::string_view, Key> single{
    {"right_cmd", Key::RightCommand},
    {"right_option", Key::RightOption},
    {"right_ctrl", Key::RightControl},
    {"right_shift", Key::RightShift},
};

// Names of the parts of a "+" combination.
const std::map<std::string_view, Key> kmap{
    {"option", Key::Option}, {"alt", Key::Option}, {"cmd", Key::Command},
    {"ctrl", Key::Control},  {"shift", Key::Shift}, {"space", Key::Space},
    {"f5", Key::F5},         {"f6", Key::F6},       {"f7", Key::F7},
    {"f8", Key::F8},         {"f9", Key::F9},       {"f10", Key::F10},
    {"f11", Key::F11},       {"f12", Key::F12},
};

// The parts of kmap that are modifiers; every other part is a trigger.
const std::set<std::string_view> mod_names{"alt", "cmd", "ctrl", "shift", "option"};

constexpr std::string_view kVirtualKeyPrefix = "vk_";

// The rest of a "vk_" spec as a whole decimal number: blanks around it and
// one leading sign are accepted, nothing else.
std::optional<long long> parse_key_code(std::string_view text) {
  std::string number = strip_white_space(text);
  std::string_view digits = number;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  long long code = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return negative ? -code : code;
}

Binding parse_combination(std::string_view text) {
  Binding binding;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = text.find('+', start);
    std::string part = strip_white_space(text.substr(start, plus - start));
    if (auto named = kmap.find(part); named != kmap.end()) {
      if (mod_names.contains(part))
        binding.mods.insert(named->second);
      else
        binding.trigger = NamedKey{named->second};
    } else if (is_one_code_point(part)) {
      binding.trigger = KeyCharacter{part};
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  return binding;
}

}  // namespace

Binding parse_hotkey(std::string_view spec) {
  const std::string text = strip_white_space(lower_case(spec));
  if (auto named = single.find(text); named != single.end())
    return Binding{{}, NamedKey{named->second}, true};
  if (text.starts_with(kVirtualKeyPrefix)) {
    if (auto code = parse_key_code(std::string_view(text).substr(kVirtualKeyPrefix.size())))
      return Binding{{}, KeyCode{*code, std::nullopt}, true};
  }
  return parse_combination(text);
}

bool is_dead_spec(std::string_view spec) { return !parse_hotkey(spec).trigger; }

const HotkeyOption* find_hotkey_option(std::string_view spec) {
  for (const auto& option : HOTKEY_OPTIONS)
    if (option.spec == spec) return &option;
  return nullptr;
}

}  // namespace orlavo
