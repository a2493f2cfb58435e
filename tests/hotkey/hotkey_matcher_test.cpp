#include "hotkey/hotkey_matcher.h"

#include <gtest/gtest.h>

#include <vector>

namespace orlavo {
namespace {

struct Event {
  bool press;
  KeyIdentity key;
};
Event down(Key key) { return {true, NamedKey{key}}; }
Event up(Key key) { return {false, NamedKey{key}}; }
Event down(long long code, std::optional<std::string> c) { return {true, KeyCode{code, std::move(c)}}; }

struct SequenceCase {
  const char* what;
  const char* spec;
  std::vector<Event> events;
  std::vector<int> firing;  // indexes of the events that fire the hotkey
};

std::vector<int> fired(const Binding& binding, HotkeyMatcher& matcher, const std::vector<Event>& events) {
  std::vector<int> out;
  for (int i = 0; i < static_cast<int>(events.size()); ++i) {
    if (!events[i].press) {
      matcher.release(binding, events[i].key);
    } else if (matcher.press(binding, events[i].key)) {
      out.push_back(i);
    }
  }
  return out;
}

TEST(HotkeyMatcher, FiresOnTheRightPressesOfEachSequence) {
  const SequenceCase cases[] = {
      {"right Option alone toggles; left Option never; held keys don't matter", "right_option",
       {down(Key::RightOption), up(Key::RightOption), down(Key::LeftOption), down(Key::Shift),
        down(Key::RightOption), down(38, "a")},
       {0, 4}},
      {"option+space with the left Option held", "option+space",
       {down(Key::LeftOption), down(Key::Space), up(Key::Space), down(Key::Space)}, {1, 3}},
      {"option+space with the right Option held", "option+space",
       {down(Key::RightOption), down(Key::Space)}, {1}},
      {"Space alone, or Option pressed after Space, doesn't fire", "option+space",
       {down(Key::Space), down(Key::LeftOption), up(Key::Space)}, {}},
      {"further modifiers don't prevent a match", "option+space",
       {down(Key::LeftOption), down(Key::LeftShift), down(Key::Space)}, {2}},
      {"releasing one Option forgets Option while the other is still down", "option+space",
       {down(Key::LeftOption), down(Key::RightOption), up(Key::LeftOption), down(Key::Space),
        down(Key::RightOption), down(Key::Space)},
       {5}},
      {"a release never fires", "option+space",
       {down(Key::LeftOption), up(Key::Space), up(Key::LeftOption)}, {}},
      {"F5 fires whatever is held", "F5",
       {down(Key::F5), down(Key::LeftControl), down(Key::RightShift), down(Key::F5)}, {0, 3}},
      {"a code fires whatever character its key produced", "vk_179",
       {down(179, std::nullopt), down(179, "x"), down(178, std::nullopt), down(Key::F5)}, {0, 1}},
      {"a character matches exactly", "a",
       {down(38, "a"), down(38, "A"), down(39, "s")}, {0}},
      {"the last trigger wins and Control is required", "ctrl+a+b",
       {down(56, "b"), down(Key::RightControl), down(38, "a"), down(56, "b")}, {3}},
      {"a right-hand name in a combination leaves Space alone", "right_option+space",
       {down(Key::Space), down(Key::Space)}, {0, 1}},
      {"modifiers only never fire", "cmd+option",
       {down(Key::LeftCommand), down(Key::LeftOption), down(Key::Space)}, {}},
      {"every matching press toggles, without waiting for a release", "f6",
       {down(Key::F6), down(Key::F6), down(Key::F6)}, {0, 1, 2}},
      {"the desktop's own shortcut fires whatever the binding, its release never", "right_option",
       {down(Key::DesktopShortcut), up(Key::DesktopShortcut), down(Key::RightControl)}, {0}},
      {"the desktop's own shortcut fires a combination binding with nothing held", "ctrl+space",
       {down(Key::DesktopShortcut), down(Key::Space)}, {0}},
  };
  for (const auto& c : cases) {
    HotkeyMatcher matcher;
    EXPECT_EQ(fired(parse_hotkey(c.spec), matcher, c.events), c.firing) << c.what;
  }
}

TEST(HotkeyMatcher, SingleKeyBindingsLeaveHeldModifiersUntracked) {
  HotkeyMatcher matcher;
  const Binding single = parse_hotkey("right_option");
  const Binding combination = parse_hotkey("option+space");
  matcher.press(combination, NamedKey{Key::LeftOption});
  // While the single-key binding is in force the release goes unseen...
  matcher.release(single, NamedKey{Key::LeftOption});
  matcher.press(single, NamedKey{Key::LeftControl});
  EXPECT_EQ(matcher.pressed_mods(), std::set<Key>{Key::Option});
  // ...so Option still counts as held after switching back.
  EXPECT_TRUE(matcher.press(combination, NamedKey{Key::Space}));
}

TEST(HotkeyMatcher, ChangingTheBindingKeepsTheHeldModifiers) {
  HotkeyMatcher matcher;
  matcher.press(parse_hotkey("option+space"), NamedKey{Key::RightOption});
  EXPECT_TRUE(matcher.press(parse_hotkey("alt+f5"), NamedKey{Key::F5}));
}

}  // namespace
}  // namespace orlavo
