#pragma once
// The global key listener read straight from the keyboards under /dev/input
// (opt-in): it works on every desktop, Wayland included, exactly as the X11
// listener does, so a right-Alt tap alone can be the hotkey. It needs read
// access to the input devices (the `input` group), which also allows reading
// every keystroke; it never grabs a device, so every key still reaches the
// focused application.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/key_listener.h"

namespace orlavo {

// Status-line text for input devices this user may not read.
inline constexpr const char* STATUS_INPUT_DENIED =
    "⚠️ 無法讀取鍵盤裝置：請執行 sudo usermod -aG input $USER，然後重新登入";

// What the listener knows of a device when it decides whether to read it.
struct InputDeviceInfo {
  std::string name;
  unsigned bus = 0;          // BUS_USB, BUS_I8042, BUS_BLUETOOTH, BUS_VIRTUAL...
  std::string sysfs;         // its sysfs device, for the log
  bool has_letters = false;  // KEY_A and KEY_SPACE: a typing keyboard
  bool has_right_alt = false;
};

// A physical keyboard: keys to type with (or a right Alt) on a bus hardware
// sits on. The bus type alone decides, not where sysfs keeps the device:
// Bluetooth keyboards come through uhid and live under
// /sys/devices/virtual/misc/uhid/, while devices made through uinput
// (ydotool and the like, whose keystrokes would otherwise count as the
// user's own) are on the virtual bus.
bool is_physical_keyboard(const InputDeviceInfo& info);

class EvdevKeyListener : public KeyListener {
 public:
  // Opens a device node for reading: a descriptor, or -errno.
  using Opener = std::function<int(const std::filesystem::path& node)>;
  // Whether to read an opened device (the real one asks libevdev and sysfs).
  using Probe = std::function<bool(int fd, const std::filesystem::path& node)>;

  // Watches the "event*" nodes of `input_dir`. Tests pass a directory of
  // their own and feed struct input_event records through FIFOs.
  explicit EvdevKeyListener(std::filesystem::path input_dir = "/dev/input", Opener opener = {}, Probe probe = {});
  ~EvdevKeyListener() override;

  // Opens every keyboard there is now and follows those plugged in later.
  // Keys a device holds when it goes away, or when the kernel dropped its
  // events (SYN_DROPPED), are released, so no key stays down in the matcher.
  // Throws KeyListenerRefused (with STATUS_INPUT_DENIED) when an input
  // device could not be opened for want of permission and no keyboard
  // could; std::runtime_error when the directory cannot be watched.
  void start(KeyHandler on_press, KeyHandler on_release) override;
  void stop() override;

  // For tests: the nodes being read now.
  std::size_t devices_open() const;

  struct Session;

 private:
  std::filesystem::path input_dir_;
  Opener opener_;
  Probe probe_;
  mutable std::mutex mutex_;  // start and stop
  std::unique_ptr<Session> session_;
};

// The key identity of an evdev key code, as the X11 listener reports the
// same key (X keycode = evdev code + 8; characters from the XKB default
// layout, since the desktop's own layout is not visible from here).
KeyIdentity evdev_key_identity(unsigned evdev_code);

}  // namespace orlavo
