#include "hotkey/hotkey_spec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace orlavo {
namespace {

KeyIdentity named(Key key) { return NamedKey{key}; }
KeyIdentity character(std::string c) { return KeyCharacter{std::move(c)}; }
KeyIdentity code(long long c) { return KeyCode{c, std::nullopt}; }

struct GrammarCase {
  std::string spec;
  Binding expected;
};

void PrintTo(const GrammarCase& c, std::ostream* os) { *os << '"' << c.spec << '"'; }

class ParseHotkey : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(ParseHotkey, GivesTheBindingOfTheGrammar) {
  EXPECT_EQ(parse_hotkey(GetParam().spec), GetParam().expected);
}

const std::set<Key> none;
const std::optional<KeyIdentity> no_trigger;

INSTANTIATE_TEST_SUITE_P(Grammar, ParseHotkey, ::testing::Values(
    // Right-hand single keys, any case and padding.
    GrammarCase{"right_option", {none, named(Key::RightOption), true}},
    GrammarCase{"  RIGHT_Option\t", {none, named(Key::RightOption), true}},
    GrammarCase{"right_cmd", {none, named(Key::RightCommand), true}},
    GrammarCase{"right_ctrl", {none, named(Key::RightControl), true}},
    GrammarCase{"right_shift", {none, named(Key::RightShift), true}},
    // Combinations.
    GrammarCase{"option+space", {{Key::Option}, named(Key::Space), false}},
    GrammarCase{"alt + space", {{Key::Option}, named(Key::Space), false}},
    GrammarCase{"ctrl+space", {{Key::Control}, named(Key::Space), false}},
    GrammarCase{"Cmd+Shift+K", {{Key::Command, Key::Shift}, character("k"), false}},
    GrammarCase{"ctrl+a+b", {{Key::Control}, character("b"), false}},
    GrammarCase{"f5+space", {none, named(Key::Space), false}},
    GrammarCase{"ctrl+ab", {{Key::Control}, no_trigger, false}},
    // F5 in any case and padding: a combination binding without modifiers.
    GrammarCase{"f5", {none, named(Key::F5), false}},
    GrammarCase{"F5", {none, named(Key::F5), false}},
    GrammarCase{"  f5 ", {none, named(Key::F5), false}},
    GrammarCase{"f12", {none, named(Key::F12), false}},
    // One character, lower-cased (beyond ASCII too).
    GrammarCase{"a", {none, character("a"), false}},
    GrammarCase{"A", {none, character("a"), false}},
    GrammarCase{"Ä", {none, character("ä"), false}},
    GrammarCase{"ctrl+ü", {{Key::Control}, character("ü"), false}},
    // Virtual key codes: sign and blanks around the number accepted.
    GrammarCase{"vk_179", {none, code(179), true}},
    GrammarCase{"VK_179", {none, code(179), true}},
    GrammarCase{" vk_ +63 ", {none, code(63), true}},
    GrammarCase{"vk_-3", {none, code(-3), true}},
    GrammarCase{"vk_abc", {none, no_trigger, false}},
    GrammarCase{"vk_1.5", {none, no_trigger, false}},
    GrammarCase{"vk_", {none, no_trigger, false}},
    GrammarCase{"vk_99999999999999999999999", {none, no_trigger, false}},
    // Modifiers only: no trigger.
    GrammarCase{"shift", {{Key::Shift}, no_trigger, false}},
    GrammarCase{"cmd+option", {{Key::Command, Key::Option}, no_trigger, false}},
    // Right-hand names are not parts of a combination.
    GrammarCase{"right_option+space", {none, named(Key::Space), false}},
    // The plus key can't be a trigger; empty parts are parts.
    GrammarCase{"+", {none, no_trigger, false}},
    GrammarCase{"", {none, no_trigger, false}},
    GrammarCase{"   ", {none, no_trigger, false}},
    GrammarCase{"ctrl++", {{Key::Control}, no_trigger, false}},
    // Names the grammar does not know are ignored parts.
    GrammarCase{"f1", {none, no_trigger, false}},
    GrammarCase{"f4", {none, no_trigger, false}},
    GrammarCase{"tab", {none, no_trigger, false}},
    GrammarCase{"esc", {none, no_trigger, false}},
    GrammarCase{"capslock", {none, no_trigger, false}},
    GrammarCase{"command+space", {none, named(Key::Space), false}},
    GrammarCase{"control", {none, no_trigger, false}},
    GrammarCase{"opt+k", {none, character("k"), false}}));

TEST(IsDeadSpec, IsTrueExactlyWhenTheBindingHasNoTrigger) {
  for (const char* dead : {"tab", "capslock", "f1", "f2", "f3", "f4", "option", "cmd", "ctrl",
                           "shift", "esc", "+", "", "vk_abc"})
    EXPECT_TRUE(is_dead_spec(dead)) << dead;
  for (const char* live : {"right_option", "option+space", "f5", "a", "vk_63", "space", "ctrl+a+b"})
    EXPECT_FALSE(is_dead_spec(live)) << live;
}

TEST(HotkeyOptions, EveryPresetParsesToABindingThatCanFire) {
  for (const auto& option : HOTKEY_OPTIONS) {
    EXPECT_FALSE(is_dead_spec(option.spec)) << option.spec;
    EXPECT_EQ(find_hotkey_option(option.spec), &option);
  }
  EXPECT_EQ(find_hotkey_option("F5"), nullptr) << "presets are compared case and all";
  EXPECT_EQ(HOTKEY_OPTIONS[1].spec, "right_option");
}

// A reader must never see the modifiers of one binding with the trigger of
// another while the binding is replaced from a second thread.
TEST(BindingHolder, ReadersSeeOnlyWholeBindings) {
  const Binding first = parse_hotkey("option+space");
  const Binding second = parse_hotkey("right_cmd");
  BindingHolder holder(first);
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) holder.store(i % 2 ? first : second);
    done = true;
  });
  int mixed = 0;
  while (!done) {
    auto seen = holder.load();
    if (*seen != first && *seen != second) ++mixed;
  }
  writer.join();
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(*holder.load(), first);
}

}  // namespace
}  // namespace orlavo
