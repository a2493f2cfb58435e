/*
 * Turns the raw key events of physical keyboards into press and release callbacks on one
 * background thread. start() watches the input directory, opens the nodes that pass the probe and
 * hands the Session to its thread, which sleeps in poll() on a wake pipe, the inotify descriptor
 * and the open devices. Bytes read from a device become input_event records in read_device(), are
 * filtered by handle(), and reach the caller's handlers through deliver(). Each device keeps the
 * set of keys it holds, so that releases can be made up when it vanishes or loses events. stop()
 * writes to the wake pipe and joins the thread before the descriptors are closed.
 */
#include "platform/portal/evdev_key_listener.h"

#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "platform/x11/x11_keys.h"
#include "settings/debug_log.h"

namespace orlavo {
namespace {

void log(const std::string& text) { append_debug_log(stamped("evdev: " + text + "\n")); }

bool is_event_node(const std::string& name) { return name.rfind("event", 0) == 0; }

// O_NONBLOCK is needed because read_device() reads until the kernel answers EAGAIN; a blocking
// descriptor would hang the thread on the first quiet keyboard. The error comes back negated, so
// try_open() can tell a refusal (-EACCES, -EPERM) from other failures without looking at errno
// later.
int open_node(const std::filesystem::path& node) {
  const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  return fd >= 0 ? fd : -errno;
}

bool probe_node(int fd, const std::filesystem::path& node) {
  libevdev* device = nullptr;
  if (libevdev_new_from_fd(fd, &device) < 0) return false;  // not an evdev device
  InputDeviceInfo info;
  info.name = libevdev_get_name(device) ? libevdev_get_name(device) : "";
  info.bus = static_cast<unsigned>(libevdev_get_id_bustype(device));
  info.has_letters = libevdev_has_event_code(device, EV_KEY, KEY_A) && libevdev_has_event_code(device, EV_KEY, KEY_SPACE);
  info.has_right_alt = libevdev_has_event_code(device, EV_KEY, KEY_RIGHTALT);
  libevdev_free(device);  // the descriptor stays open; only libevdev's copy goes
  // The sysfs path only goes into the log, so a failure here just leaves it empty and does not
  // affect the decision.
  std::error_code ignored;
  info.sysfs = std::filesystem::canonical("/sys/class/input" / node.filename() / "device", ignored).string();
  const bool wanted = is_physical_keyboard(info);
  log(std::string(wanted ? "reading " : "skipping ") + node.string() + " (" + info.name + ", bus " +
      std::to_string(info.bus) + ", " + info.sysfs + ")");
  return wanted;
}

// The keymap of the XKB default layout ($XKB_DEFAULT_LAYOUT, else the
// system's default), made once; null when it cannot be made.
xkb_keymap* default_keymap() {
  // A function-local static is initialised once even with several callers, and a null result is
  // kept too: a failed attempt is not repeated on later keys.
  static xkb_keymap* keymap = [] {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    return context ? xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
  }();
  return keymap;
}

// Modifier keys by their physical code, so they come by name even where no
// keymap can be made.
const std::map<unsigned, Key> MODIFIER_CODES = {
    {KEY_LEFTALT, Key::LeftOption},     {KEY_RIGHTALT, Key::RightOption},
    {KEY_LEFTMETA, Key::LeftCommand},   {KEY_RIGHTMETA, Key::RightCommand},
    {KEY_LEFTCTRL, Key::LeftControl},   {KEY_RIGHTCTRL, Key::RightControl},
    {KEY_LEFTSHIFT, Key::LeftShift},    {KEY_RIGHTSHIFT, Key::RightShift},
};

}  // namespace

// Both conditions must hold. A device on BUS_VIRTUAL is refused even if it has all the letters,
// and a USB mouse with neither letters nor a right Alt is refused in spite of its bus.
bool is_physical_keyboard(const InputDeviceInfo& info) {
  static const std::set<unsigned> hardware_buses = {BUS_USB,  BUS_BLUETOOTH, BUS_I8042, BUS_HOST, BUS_I2C,
                                                    BUS_SPI,  BUS_HIL,       BUS_ADB,   BUS_RS232, BUS_PCI,
                                                    BUS_ISA,  BUS_XTKBD,     BUS_PARPORT, BUS_GSC, BUS_AMIGA,
                                                    BUS_ATARI};
  if (!hardware_buses.count(info.bus)) return false;
  return info.has_letters || info.has_right_alt;
}

KeyIdentity evdev_key_identity(unsigned evdev_code) {
  // Looked up before the keymap, so a layout that gives right Alt another meaning still yields
  // RightOption.
  if (const auto found = MODIFIER_CODES.find(evdev_code); found != MODIFIER_CODES.end()) return NamedKey{found->second};
  // XKB keycodes are evdev codes shifted by 8: KEY_A is 30, so it is looked up as 38. Layout 0 and
  // level 0 give the symbol without Shift; with no keymap or no symbol the keysym stays 0 and only
  // the keycode identifies the key.
  const unsigned keycode = evdev_code + 8;
  std::uint32_t keysym = 0;
  if (xkb_keymap* keymap = default_keymap()) {
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap, keycode, 0, 0, &syms) > 0) keysym = syms[0];
  }
  return x11_key_identity(keycode, keysym);
}

// Everything one start() creates, owned together so that a throw halfway through start() closes
// what was opened so far. Once the thread runs, it alone changes `devices` and `denied`. It must
// be joined before the Session is destroyed, since destroying a joinable std::thread terminates
// the program.
struct EvdevKeyListener::Session {
  std::filesystem::path dir;
  Opener opener;
  Probe probe;
  KeyHandler on_press, on_release;
  int inotify = -1;
  // -1 marks a descriptor not opened yet, which the destructor skips.
  int wake[2] = {-1, -1};
  std::thread thread;

  struct Device {
    int fd;
    std::string pending;    // a record not yet whole
    std::set<unsigned> held;  // keys pressed and not yet released
    bool dropped = false;   // after SYN_DROPPED, until the next SYN_REPORT
  };
  // The session thread takes this to change the map but reads the map without it, being its only
  // writer.
  mutable std::mutex devices_mutex;  // `devices` for devices_open()
  std::map<std::string, Device> devices;
  std::set<std::string> denied;  // tried again when their permissions change

  ~Session() {
    for (auto& [node, device] : devices) ::close(device.fd);
    for (int fd : {inotify, wake[0], wake[1]})
      if (fd >= 0) ::close(fd);
  }

  // Opens `name` when it is a keyboard; returns -errno of a failed open, else 0.
  int try_open(const std::string& name) {
    {
      // A node can be offered more than once, for example by the first listing and again by an
      // IN_CREATE that was queued meanwhile; opening it twice would deliver its keys twice.
      std::lock_guard lock(devices_mutex);
      if (devices.count(name)) return 0;
    }
    const std::filesystem::path node = dir / name;
    const int fd = opener(node);
    if (fd < 0) {
      if (fd == -EACCES || fd == -EPERM) {
        // insert() reports whether the name is new, so repeated attribute changes on a node that
        // stays unreadable log one line.
        if (denied.insert(name).second) log("no permission to read " + node.string());
      }
      return fd;
    }
    denied.erase(name);
    if (!probe(fd, node)) {
      ::close(fd);
      return 0;
    }
    std::lock_guard lock(devices_mutex);
    devices[name] = Device{fd, {}, {}, false};
    return 0;
  }

  // `name` must not refer to the key inside `devices`: it is still used for the log after the
  // entry is erased.
  void forget(const std::string& name) {
    std::set<unsigned> held;
    {
      std::lock_guard lock(devices_mutex);
      const auto found = devices.find(name);
      if (found == devices.end()) return;
      ::close(found->second.fd);
      // The held keys are moved out first and released after the lock is gone, so a handler that
      // asks for devices_open() does not deadlock on devices_mutex.
      held = std::move(found->second.held);
      devices.erase(found);
    }
    log("device gone: " + (dir / name).string());
    release_all(held);
  }

  // An exception leaving the thread function would end the whole program, so a std::exception from
  // a handler is logged and reading goes on.
  void deliver(bool press, unsigned code) {
    try {
      (press ? on_press : on_release)(evdev_key_identity(code));
    } catch (const std::exception& error) {
      log(std::string("handler failed: ") + error.what());
    }
  }

  // The releases the device will never send now.
  void release_all(std::set<unsigned>& held) {
    for (const unsigned code : held) deliver(false, code);
    held.clear();
  }

  // Keeps `held` in step with what is delivered. A release is passed on even when its key is not
  // in `held`, as for a key already down when the device was opened or one released early after a
  // drop, so handlers must accept a release without a press.
  void handle(Device& device, const input_event& event) {
    if (event.type == EV_SYN && event.code == SYN_DROPPED) {
      // The kernel's buffer overflowed: releases may be among what was
      // lost, so every key counts as up, and what follows up to the next
      // report belongs to the lost stretch.
      log("events dropped by the kernel; releasing the keys held");
      release_all(device.held);
      device.dropped = true;
      return;
    }
    // After SYN_DROPPED, a KEY_A press followed by SYN_REPORT delivers nothing: the press is
    // skipped and the report only clears the flag. The next KEY_A event counts again.
    if (device.dropped) {
      if (event.type == EV_SYN && event.code == SYN_REPORT) device.dropped = false;
      return;
    }
    // value 2 is the key's auto-repeat: a held key is one press.
    if (event.type != EV_KEY || (event.value != 0 && event.value != 1)) return;
    const bool press = event.value == 1;
    if (press) device.held.insert(event.code);
    else device.held.erase(event.code);
    deliver(press, event.code);
  }

  // Reads what the device has; false when it has gone (unplugged, EOF).
  bool read_device(Device& device) {
    std::array<char, sizeof(input_event) * 64> buffer;
    for (;;) {
      const ssize_t got = ::read(device.fd, buffer.data(), buffer.size());
      // EAGAIN means the device is drained, and after EINTR the next poll() reports it again.
      // Other errors, such as ENODEV after unplugging, count as gone.
      if (got < 0) return errno == EAGAIN || errno == EINTR;
      if (got == 0) return false;
      device.pending.append(buffer.data(), static_cast<std::size_t>(got));
      std::size_t used = 0;
      // A read may end inside a record, which a FIFO allows. With 24-byte records, 30 bytes make
      // one event and leave 6 in `pending` for the next read to complete. memcpy avoids reading a
      // record at an unaligned address.
      for (; used + sizeof(input_event) <= device.pending.size(); used += sizeof(input_event)) {
        input_event event;
        std::memcpy(&event, device.pending.data() + used, sizeof event);
        handle(device, event);
      }
      device.pending.erase(0, used);
    }
  }

  void read_directory_changes() {
    alignas(inotify_event) char buffer[4096];
    // One read per wake-up is enough: changes that did not fit stay queued and make poll() return
    // again. On a failed read `got` is negative and the loop is skipped.
    const ssize_t got = ::read(inotify, buffer, sizeof buffer);
    for (ssize_t at = 0; got > 0 && at < got;) {
      const auto* change = reinterpret_cast<const inotify_event*>(buffer + at);
      // Records vary in length because `len` counts the name with its padding: a 16-byte header
      // and a name padded to 16 bytes advance `at` by 32. This comes before the `continue` below,
      // which would otherwise loop forever on the same record.
      at += static_cast<ssize_t>(sizeof(inotify_event) + change->len);
      const std::string name = change->len ? change->name : "";
      if (!is_event_node(name)) continue;
      // IN_ATTRIB matters for a new keyboard whose node appears before its permissions are set:
      // the open at IN_CREATE fails, and the later permission change tries it again.
      if (change->mask & (IN_DELETE | IN_MOVED_FROM)) forget(name);
      else if (change->mask & (IN_CREATE | IN_MOVED_TO | IN_ATTRIB)) try_open(name);
    }
  }

  void run() {
    for (;;) {
      // Rebuilt every round, since the previous one may have opened or dropped devices. Slots 0
      // and 1 are fixed, so names[i] belongs to watched[i + 2].
      std::vector<pollfd> watched{{wake[0], POLLIN, 0}, {inotify, POLLIN, 0}};
      std::vector<std::string> names;
      for (const auto& [name, device] : devices) {
        watched.push_back({device.fd, POLLIN, 0});
        names.push_back(name);
      }
      if (::poll(watched.data(), watched.size(), -1) < 0) {
        if (errno == EINTR) continue;
        log(std::string("poll failed: ") + std::strerror(errno));
        return;
      }
      // The byte is left in the pipe, so a stop requested while a handler runs is still seen at
      // the next poll().
      if (watched[0].revents) return;  // stop()
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (!watched[i + 2].revents) continue;
        Device& device = devices.at(names[i]);
        // The device is read first even on a hangup, so its last events are delivered. A hangup
        // with nothing to read must drop the device, or poll() would return at once forever.
        if (!read_device(device) || (watched[i + 2].revents & (POLLHUP | POLLERR | POLLNVAL) &&
                                     !(watched[i + 2].revents & POLLIN)))
          forget(names[i]);
      }
      // Directory changes come after the devices because they may erase entries, and devices.at()
      // above would throw for a name that had gone.
      if (watched[1].revents) read_directory_changes();
    }
  }
};

EvdevKeyListener::EvdevKeyListener(std::filesystem::path input_dir, Opener opener, Probe probe)
    : input_dir_(std::move(input_dir)),
      opener_(opener ? std::move(opener) : Opener(open_node)),
      probe_(probe ? std::move(probe) : Probe(probe_node)) {}

EvdevKeyListener::~EvdevKeyListener() { stop(); }

void EvdevKeyListener::start(KeyHandler on_press, KeyHandler on_release) {
  std::lock_guard lock(mutex_);
  if (session_) return;
  auto session = std::make_unique<Session>();
  session->dir = input_dir_;
  session->opener = opener_;
  session->probe = probe_;
  session->on_press = std::move(on_press);
  session->on_release = std::move(on_release);
  session->inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (session->inotify < 0 || pipe2(session->wake, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("cannot watch input devices: ") + std::strerror(errno));
  // Watched before the first look, so a keyboard plugged in meanwhile is not missed.
  if (inotify_add_watch(session->inotify, input_dir_.c_str(),
                        IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM) < 0)
    throw std::runtime_error("cannot watch " + input_dir_.string() + ": " + std::strerror(errno));

  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(input_dir_, error)) {
    const std::string name = entry.path().filename().string();
    if (is_event_node(name)) session->try_open(name);
  }
  if (error) throw std::runtime_error("cannot list " + input_dir_.string() + ": " + error.message());
  // With no keyboard and no refusal the listener still starts and waits for one to be plugged in;
  // a refusal beside at least one readable keyboard is only logged.
  if (session->devices.empty() && !session->denied.empty())
    throw KeyListenerRefused("no permission to read the keyboards under " + input_dir_.string(), STATUS_INPUT_DENIED);
  log("listening to " + std::to_string(session->devices.size()) + " keyboard(s)");

  // The thread gets the plain pointer because the unique_ptr is moved next; the Session itself
  // stays where it is.
  Session* running = session.get();
  session->thread = std::thread([running] { running->run(); });
  session_ = std::move(session);
}

void EvdevKeyListener::stop() {
  std::unique_ptr<Session> ending;
  {
    std::lock_guard lock(mutex_);
    if (!session_) return;
    const char wake = 1;
    [[maybe_unused]] const ssize_t written = ::write(session_->wake[1], &wake, 1);
    // A thread cannot join itself. The session stays in session_, so a later stop() from another
    // thread, or the destructor, joins it.
    if (session_->thread.get_id() == std::this_thread::get_id()) return;  // from a handler: run() ends next
    // Taking the session under the lock lets only one of two concurrent stop() calls join. The
    // join itself waits outside the lock, because a handler still running may need mutex_ for
    // stop() or devices_open().
    ending = std::move(session_);
  }
  ending->thread.join();
}

std::size_t EvdevKeyListener::devices_open() const {
  std::lock_guard lock(mutex_);
  if (!session_) return 0;
  // mutex_ is taken before devices_mutex and keeps the session from being taken away while its map
  // is read.
  std::lock_guard devices_lock(session_->devices_mutex);
  return session_->devices.size();
}

}  // namespace orlavo
