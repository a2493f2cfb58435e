// The evdev listener on synthetic devices: FIFOs in a directory of the
// test's own, fed with struct input_event records as the kernel sends them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "hotkey/hotkey_matcher.h"
#include "platform/portal/evdev_key_listener.h"
#include "tests/platform/portal/heard_keys.h"
#include "tests/support/temp_home.h"

namespace orlavo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A keyboard node: a FIFO opened for writing before it appears in the
// watched directory, as a device node appears whole.
class FakeKeyboard {
 public:
  FakeKeyboard(const fs::path& dir, const std::string& name) : node_(dir / name) {
    const fs::path staging = dir.parent_path() / ("staging-" + name);
    if (mkfifo(staging.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    fd_ = ::open(staging.c_str(), O_RDWR);  // never blocks, and keeps the FIFO open
    fs::rename(staging, node_);
  }
  ~FakeKeyboard() { unplug(); }

  // One record, as the kernel writes it.
  void record(unsigned type, unsigned code, int value = 0) {
    input_event event{};
    event.type = static_cast<__u16>(type);
    event.code = static_cast<__u16>(code);
    event.value = value;
    ASSERT_EQ(::write(fd_, &event, sizeof event), static_cast<ssize_t>(sizeof event));
  }

  // One key event and its report; split across two writes when asked.
  void key(unsigned code, int value, bool split = false) {
    input_event records[2]{};
    records[0].type = EV_KEY;
    records[0].code = static_cast<__u16>(code);
    records[0].value = value;
    records[1].type = EV_SYN;
    records[1].code = SYN_REPORT;
    const char* bytes = reinterpret_cast<const char*>(records);
    const std::size_t half = split ? sizeof records[0] / 2 : sizeof records;
    ASSERT_EQ(::write(fd_, bytes, half), static_cast<ssize_t>(half));
    if (split) {
      std::this_thread::sleep_for(20ms);
      ASSERT_EQ(::write(fd_, bytes + half, sizeof records - half), static_cast<ssize_t>(sizeof records - half));
    }
  }

  void unplug() {
    if (fd_ < 0) return;
    fs::remove(node_);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  fs::path node_;
  int fd_ = -1;
};

using Heard = testing::HeardKeys;

template <typename Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 250; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class EvdevListenerTest : public ::testing::Test {
 protected:
  orlavo::testing::TempHome home;  // debug.log goes there
  fs::path dir = home.tmp() / "input";
  Heard heard;

  void SetUp() override { fs::create_directories(dir); }

  // FIFOs are no evdev devices: every node counts as a keyboard here, and
  // the real probe's rules are checked on their own below.
  static bool any_node(int, const fs::path&) { return true; }
};

const KeyIdentity RIGHT_ALT = NamedKey{Key::RightOption};

TEST_F(EvdevListenerTest, RightAltTapsFireAsOnX11WithRepeatsAndOtherKeysBetween) {
  FakeKeyboard keyboard(dir, "event0");
  EvdevKeyListener listener(dir, {}, any_node);
  listener.start(heard.handler(true), heard.handler(false));

  keyboard.key(KEY_RIGHTALT, 1);
  keyboard.key(KEY_RIGHTALT, 2);  // held: the kernel repeats it
  keyboard.key(KEY_RIGHTALT, 2);
  keyboard.key(KEY_RIGHTALT, 0);
  keyboard.key(KEY_A, 1, true);  // a record that arrives in two pieces
  keyboard.key(KEY_A, 0);
  keyboard.key(KEY_LEFTALT, 1);
  keyboard.key(KEY_LEFTALT, 0);
  keyboard.key(KEY_RIGHTALT, 1);
  keyboard.key(KEY_RIGHTALT, 0);
  const auto events = heard.wait_for(8);

  const KeyIdentity letter_a = KeyCode{KEY_A + 8, std::string("a")};  // X keycode 38 on the us layout
  const std::vector<std::pair<bool, KeyIdentity>> expected{
      {true, RIGHT_ALT}, {false, RIGHT_ALT}, {true, letter_a}, {false, letter_a},
      {true, NamedKey{Key::LeftOption}}, {false, NamedKey{Key::LeftOption}}, {true, RIGHT_ALT}, {false, RIGHT_ALT}};
  EXPECT_EQ(events, expected);

  HotkeyMatcher matcher;  // the same matching path as every other listener
  int fired = 0;
  for (const auto& [press, key] : events)
    if (press && matcher.press(parse_hotkey("right_option"), key)) ++fired;
  EXPECT_EQ(fired, 2);
  listener.stop();
}

TEST_F(EvdevListenerTest, FollowsKeyboardsPluggedInLaterAndForgetsThoseThatGo) {
  FakeKeyboard first(dir, "event0");
  EvdevKeyListener listener(dir, {}, any_node);
  listener.start(heard.handler(true), heard.handler(false));
  ASSERT_EQ(listener.devices_open(), 1u);

  FakeKeyboard second(dir, "event1");
  ASSERT_TRUE(eventually([&] { return listener.devices_open() == 2; }));
  second.key(KEY_RIGHTALT, 1);
  ASSERT_EQ(heard.wait_for(1).size(), 1u);

  first.unplug();
  ASSERT_TRUE(eventually([&] { return listener.devices_open() == 1; }));
  second.key(KEY_RIGHTALT, 0);
  EXPECT_EQ(heard.wait_for(2).back(), std::make_pair(false, RIGHT_ALT));

  // Nodes that are not event devices are left alone: a keyboard plugged in
  // after one is the sign that the directory's changes up to it were seen.
  std::ofstream(dir / "mice") << "";
  FakeKeyboard third(dir, "event2");
  ASSERT_TRUE(eventually([&] { return listener.devices_open() == 2; }));
  third.unplug();
  ASSERT_TRUE(eventually([&] { return listener.devices_open() == 1; }));
  listener.stop();  // joins the reading thread: nothing can be heard after it
  second.key(KEY_RIGHTALT, 1);
  EXPECT_EQ(heard.count(), 2u);
}

TEST_F(EvdevListenerTest, KeysHeldWhenADeviceGoesOrDropsEventsAreReleased) {
  FakeKeyboard keyboard(dir, "event0");
  FakeKeyboard other(dir, "event1");
  EvdevKeyListener listener(dir, {}, any_node);
  listener.start(heard.handler(true), heard.handler(false));
  const KeyIdentity control = NamedKey{Key::LeftControl};

  // The kernel drops events while Control is down: the release may be
  // among them, so Control counts as up, and the rest of the lost stretch
  // (up to the next report) is not taken for new keys.
  keyboard.key(KEY_LEFTCTRL, 1);
  keyboard.record(EV_SYN, SYN_DROPPED);
  keyboard.record(EV_KEY, KEY_SPACE, 1);
  keyboard.record(EV_SYN, SYN_REPORT);
  ASSERT_EQ(heard.wait_for(2).size(), 2u);

  // Control is held on a keyboard that is unplugged: it is released.
  other.key(KEY_LEFTCTRL, 1);
  ASSERT_EQ(heard.wait_for(3).size(), 3u);
  other.unplug();
  ASSERT_TRUE(eventually([&] { return listener.devices_open() == 1; }));
  keyboard.key(KEY_SPACE, 1);  // the sign that the release, had there been one, came first
  const auto events = heard.wait_for(5);
  const KeyIdentity space = evdev_key_identity(KEY_SPACE);
  const std::vector<std::pair<bool, KeyIdentity>> expected{
      {true, control}, {false, control}, {true, control}, {false, control}, {true, space}};
  EXPECT_EQ(events, expected);

  // So Space alone does not fire a Control+Space binding.
  HotkeyMatcher matcher;
  const Binding binding = parse_hotkey("ctrl+space");
  bool fired = false;
  for (const auto& [press, key] : events) {
    if (press) fired = matcher.press(binding, key);
    else matcher.release(binding, key);
  }
  EXPECT_FALSE(fired);
  listener.stop();
}

TEST_F(EvdevListenerTest, ADeniedOpenRefusesWithTheCommandToRunUnlessAKeyboardCouldBeRead) {
  FakeKeyboard denied(dir, "event0");
  const auto deny_event0 = [](const fs::path& node) {
    return node.filename() == "event0" ? -EACCES : ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  };
  {
    EvdevKeyListener listener(dir, deny_event0, any_node);
    try {
      listener.start(heard.handler(true), heard.handler(false));
      FAIL() << "start() did not refuse";
    } catch (const KeyListenerRefused& refused) {
      EXPECT_EQ(refused.user_hint(), STATUS_INPUT_DENIED);
      EXPECT_NE(refused.user_hint().find("sudo usermod -aG input $USER"), std::string::npos);
      EXPECT_NE(refused.user_hint().find("重新登入"), std::string::npos);
    }
  }
  FakeKeyboard readable(dir, "event1");
  EvdevKeyListener listener(dir, deny_event0, any_node);
  listener.start(heard.handler(true), heard.handler(false));
  EXPECT_EQ(listener.devices_open(), 1u);
  readable.key(KEY_RIGHTALT, 1);
  EXPECT_EQ(heard.wait_for(1).size(), 1u);
}

TEST_F(EvdevListenerTest, DevicesTheProbeTurnsDownAreNotRead) {
  FakeKeyboard virtual_keyboard(dir, "event3");
  EvdevKeyListener listener(dir, {}, [](int, const fs::path& node) { return node.filename() != "event3"; });
  listener.start(heard.handler(true), heard.handler(false));
  EXPECT_EQ(listener.devices_open(), 0u);
  // The real probe turns down what is no evdev device at all, such as a FIFO.
  FakeKeyboard fifo(dir, "event4");
  EvdevKeyListener real_probe(dir);
  real_probe.start(heard.handler(true), heard.handler(false));
  EXPECT_EQ(real_probe.devices_open(), 0u);
}

TEST(PhysicalKeyboard, TheBusTypeDecidesAndNonKeyboardsAreSkipped) {
  const struct {
    const char* what;
    InputDeviceInfo info;
    bool read;
  } cases[] = {
      {"a USB keyboard", {"kbd", BUS_USB, "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0", true, true}, true},
      {"a laptop keyboard", {"AT Translated Set 2 keyboard", BUS_I8042, "/sys/devices/platform/i8042/serio0", true, true},
       true},
      {"a Bluetooth keyboard through uhid, under /sys/devices/virtual",
       {"K380", BUS_BLUETOOTH, "/sys/devices/virtual/misc/uhid/0005:046D:B342.0003", true, true}, true},
      {"a remote with only a right Alt", {"remote", BUS_BLUETOOTH, "", false, true}, true},
      {"a uinput keyboard on the virtual bus (ydotool)",
       {"ydotoold virtual device", BUS_VIRTUAL, "/sys/devices/virtual/input/input9", true, true}, false},
      {"a mouse", {"mouse", BUS_USB, "", false, false}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_physical_keyboard(c.info), c.read) << c.what;
}

}  // namespace
}  // namespace orlavo

int main(int argc, char** argv) {
  setenv("XKB_DEFAULT_LAYOUT", "us", 1);  // characters as the us layout gives them
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
