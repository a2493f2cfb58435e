// The real desktop on Linux: Qt for the status bar and dialogs, libcanberra
// for sounds, and for keys, the paste keystroke and the clipboard whatever
// the session offers: X11 (RECORD, XTest, Qt's clipboard, xclip) or Wayland
// (a desktop shortcut running `orlavo --toggle`, wtype, a data-control client
// of our own or wl-clipboard; on GNOME and KDE the desktop portals; the
// keyboards through evdev when switched on).
#include <QApplication>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/linux_methods.h"
#include "platform/linux/unseen_paste.h"
#include "platform/linux/desktop_entry.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/native_desktop.h"
#include "platform/portal/evdev_key_listener.h"
#include "platform/portal/global_shortcuts_listener.h"
#include "platform/portal/portal_bus.h"
#include "platform/portal/portal_clipboard.h"
#include "platform/portal/remote_desktop_keystroke.h"
#include "settings/config.h"
#include "settings/paths.h"
#include "platform/qt/qt_pasteboard.h"
#include "platform/qt/qt_status_bar.h"
#include "platform/wayland/active_toplevel.h"
#include "platform/wayland/data_control_clipboard.h"
#include "platform/wayland/wayland_globals.h"
#include "platform/wayland/wayland_loop.h"
#include "platform/wayland/wl_clipboard.h"
#include "platform/wayland/wtype_keystroke.h"
#include "platform/x11/canberra_system_sound.h"
#include "platform/x11/clipboard_program.h"
#include "platform/x11/x11_key_listener.h"
#include "platform/x11/x11_paste_keystroke.h"
#include "settings/config.h"
#include "settings/config.h"
#include "settings/timing.h"

namespace orlavo {
namespace {

// Linux has no permission for global key events or synthetic keystrokes.
class AlwaysTrusted : public Accessibility {
 public:
  bool is_trusted() override { return true; }
  void prompt_for_trust() override {}
  void open_settings_pane() override {}
};

// Under Wayland the desktop's own shortcut runs `orlavo --toggle`; no key
// reaches Orlavo itself.
class DesktopShortcut : public KeyListener {
 public:
  void start(KeyHandler, KeyHandler) override {}
  void stop() override {}
};

// For a compositor that can't take synthetic keys: the paste fails, and the
// text stays on the clipboard for the user to paste.
class NoPasteKeystroke : public PasteKeystroke {
 public:
  explicit NoPasteKeystroke(std::string why) : why_(std::move(why)) {}
  SentKeystroke post_paste() override { throw std::runtime_error("no paste keystroke on this desktop: " + why_); }

 private:
  std::string why_;
};

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::filesystem::path folder = folders.substr(start, end - start);
    if (!folder.empty() && ::access((folder / program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// The toggle command for the desktop's shortcut settings: by its path when
// this program is not the `orlavo` on PATH (a build-tree start), quoted for
// the shell the desktops run it with.
std::string toggle_command() {
  const std::filesystem::path self = running_executable();
  if (self.empty() || on_path("orlavo")) return "orlavo --toggle";
  std::string quoted = "'";
  for (const char c : self.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "' --toggle";
}

// The hotkey submenu's evdev switch, as config.json keeps it once changed.
bool evdev_switch_on() {
  try {
    const ordered_json cfg = load_config();
    const auto found = cfg.find(EVDEV_SWITCH_KEY);
    return found != cfg.end() && found->is_boolean() && found->get<bool>();
  } catch (const std::exception&) {
    return false;  // the application reports a config.json it cannot read
  }
}

// Which portals answer on the session bus; asked once the application (which
// Qt's D-Bus module needs) exists. The questions go out together, each on a
// thread of its own, and a short bound keeps a slow portal from holding up
// the tray: one that has not answered by then counts as absent for this run.
void add_portals(SessionFacts& facts, PortalBus& bus, const Timing& timing) {
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(timing.portal_startup_probe);
  std::vector<std::thread> askers;
  std::vector<uint> versions(std::size(PORTAL_INTERFACES), 0);
  for (std::size_t i = 0; i < versions.size(); ++i)
    askers.emplace_back([&, i] { versions[i] = bus.interface_version(QString::fromUtf8(PORTAL_INTERFACES[i]), limit); });
  for (std::thread& asker : askers) asker.join();
  for (std::size_t i = 0; i < versions.size(); ++i)
    if (versions[i] > 0) facts.portals.insert(PORTAL_INTERFACES[i]);
}

SessionFacts look_at_session() {
  SessionFacts facts;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  facts.wayland = wayland && *wayland;
  if (facts.wayland) {
    if (auto globals = wayland_globals()) {
      facts.compositor_answered = true;
      facts.wayland_globals = std::move(*globals);
    }
  }
  for (const char* program : HELPER_PROGRAMS)
    if (on_path(program)) facts.programs.insert(program);
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  facts.current_desktop = desktop ? desktop : "";
  facts.evdev_switch = evdev_switch_on();
  return facts;
}


// The portal methods share one connection and one RemoteDesktop session.
struct Portals {
  PortalBus bus;
  std::shared_ptr<StatusRelay> status = std::make_shared<StatusRelay>();
  RemoteDesktopSession remote_desktop;

  Portals(bool with_clipboard, bool kde, const Timing& timing)
      : remote_desktop(bus, paths().CONFIG_DIR / "remote_desktop_token", with_clipboard,
                       [relay = status](const std::string& text) { relay->show(text); }, session_timing(kde, timing)) {}

  // KDE shows a "remote control started" notification at every reopening,
  // so its idle session is kept longer.
  static Timing session_timing(bool kde, Timing timing) {
    if (kde) timing.portal_idle_close = timing.portal_idle_close_kde;
    return timing;
  }
};

std::unique_ptr<KeyListener> make_key_listener(KeyListenerMethod method, Portals* portals, const Timing& timing) {
  switch (method) {
    case KeyListenerMethod::desktop_shortcut: return std::make_unique<DesktopShortcut>();
    case KeyListenerMethod::global_shortcuts_portal: return std::make_unique<GlobalShortcutsListener>(portals->bus, timing);
    case KeyListenerMethod::evdev: return std::make_unique<EvdevKeyListener>();
    case KeyListenerMethod::x11_record: break;
  }
  return std::make_unique<X11KeyListener>();
}

// Orlavo's own connection to a Wayland compositor, for the data-control
// clipboard and the focused application; null where neither is offered.
std::unique_ptr<WaylandLoop> connect_to_compositor(const SessionFacts& facts, const LinuxMethods& methods,
                                                   const Timing& timing) {
  const bool wanted = methods.pasteboard == PasteboardMethod::data_control ||
                      (methods.keystroke == KeystrokeMethod::wtype &&
                       facts.wayland_globals.contains(FOREIGN_TOPLEVEL_PROTOCOL));
  if (!wanted) return nullptr;
  try {
    return std::make_unique<WaylandLoop>(timing.portal_transfer);
  } catch (const std::exception&) {
    return nullptr;  // the compositor stopped answering: the methods below fall back
  }
}

std::unique_ptr<ActiveToplevel> watch_active_toplevel(WaylandLoop* wayland) {
  if (!wayland) return nullptr;
  try {
    return std::make_unique<ActiveToplevel>(*wayland);
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::unique_ptr<PasteKeystroke> make_keystroke(KeystrokeMethod method, Portals* portals, ActiveToplevel* active,
                                               const Timing& timing) {
  switch (method) {
    case KeystrokeMethod::wtype: {
      WtypeKeystroke::FocusedApp focused;
      if (active) focused = [active] { return active->app_id(); };
      return std::make_unique<WtypeKeystroke>(timing.keystroke_program_limit, focused, configured_paste_settings);
    }
    case KeystrokeMethod::remote_desktop_portal:
      return std::make_unique<RemoteDesktopKeystroke>(portals->remote_desktop, timing, configured_paste_settings);
    case KeystrokeMethod::none:
      return std::make_unique<NoPasteKeystroke>("the session lines at start say why; the text stays on the clipboard");
    case KeystrokeMethod::xtest: break;
  }
  return std::make_unique<X11PasteKeystroke>(std::string{}, configured_paste_settings);
}

std::unique_ptr<Pasteboard> make_pasteboard(PasteboardMethod method, Portals* portals, WaylandLoop* wayland,
                                            const Timing& timing) {
  if (method == PasteboardMethod::data_control && wayland) {
    try {
      return std::make_unique<DataControlClipboard>(*wayland, timing.clipboard_command_limit);
    } catch (const std::exception&) {
      // The compositor refused the protocol after all: wl-clipboard below.
    }
  }
  if (method == PasteboardMethod::wl_clipboard || method == PasteboardMethod::data_control)
    return std::make_unique<WlClipboard>(timing.clipboard_command_limit);
  if (method == PasteboardMethod::clipboard_portal)
    return std::make_unique<PortalClipboard>(portals->remote_desktop, timing);
  return std::make_unique<QtPasteboard>();
}

std::vector<std::string> clipboard_command_line(ClipboardCommandMethod method) {
  return method == ClipboardCommandMethod::wl_copy ? ClipboardProgram::wl_copy() : ClipboardProgram::xclip();
}

class LinuxDesktop : public NativeDesktop {
 public:
  LinuxDesktop(int& argc, char** argv, SessionFacts facts)
      : application_(argc, argv),
        methods_(choose(facts)),
        key_listener_(make_key_listener(methods_.key_listener, portals_.get(), timing_)),
        wayland_(connect_to_compositor(facts, methods_, timing_)),
        active_toplevel_(watch_active_toplevel(wayland_.get())),
        pasteboard_(make_pasteboard(methods_.pasteboard, portals_.get(), wayland_.get(), timing_)),
        paste_keystroke_(make_keystroke(methods_.keystroke, portals_.get(), active_toplevel_.get(), timing_)),
        clipboard_command_(clipboard_command_line(methods_.clipboard_command), timing_.clipboard_command_limit),
        session_(methods_.report) {
    if (methods_.key_listener != KeyListenerMethod::x11_record)
      session_.log_lines.push_back("status bar and dialogs: Qt on " + QGuiApplication::platformName().toStdString());
    if (facts.wayland && methods_.keystroke != KeystrokeMethod::none) {
      // The focused application is known only through foreign-toplevel.
      std::function<bool()> focus_known = [] { return false; };
      if (active_toplevel_) focus_known = [active = active_toplevel_.get()] { return active->app_id().has_value(); };
      unseen_paste_ = std::make_unique<UnseenPasteWatch>(*pasteboard_, *paste_keystroke_, focus_known);
    }
    session_.offers_paste_key_choice = methods_.keystroke != KeystrokeMethod::none;
    session_.toggle_command = toggle_command();
    if (portals_) {
      session_.status_relay = portals_->status;
      if (methods_.keystroke == KeystrokeMethod::remote_desktop_portal)
        session_.ask_paste_consent_again = [portals = portals_.get()] { portals->remote_desktop.ask_again(); };
    }
    session_.paste_problem = [portals = portals_.get(), unseen = unseen_paste_.get()] {
      if (portals) {
        const std::string problem = portals->remote_desktop.paste_problem();
        if (!problem.empty()) return problem;
      }
      return unseen ? unseen->status_after_paste() : std::string();
    };
  }

  Desktop desktop() override {
    Pasteboard& pasteboard = unseen_paste_ ? *unseen_paste_ : *pasteboard_;
    PasteKeystroke& keystroke = unseen_paste_ ? *unseen_paste_ : *paste_keystroke_;
    return Desktop{status_bar_,    *key_listener_, pasteboard,          keystroke, clipboard_command_,
                   accessibility_, system_sound_,  native_vocabulary(), session_,  &login_item_};
  }

 private:
  // Under Wayland, asks which portals answer, then picks the methods; the
  // portal connection is kept when a method uses it.
  LinuxMethods choose(SessionFacts& facts) {
    if (!facts.wayland) return choose_linux_methods(facts);
    auto portals = std::make_unique<Portals>(is_gnome_session(facts), is_kde_session(facts), timing_);
    add_portals(facts, portals->bus, timing_);
    LinuxMethods methods = choose_linux_methods(facts);
    if (methods.key_listener == KeyListenerMethod::global_shortcuts_portal ||
        methods.keystroke == KeystrokeMethod::remote_desktop_portal)
      portals_ = std::move(portals);
    return methods;
  }

  static bool is_gnome_session(const SessionFacts& facts) {
    return facts.current_desktop.find("GNOME") != std::string::npos;
  }
  static bool is_kde_session(const SessionFacts& facts) {
    return facts.current_desktop.find("KDE") != std::string::npos;
  }

  Timing timing_;
  QApplication application_;  // before every Qt object below
  std::unique_ptr<Portals> portals_;
  LinuxMethods methods_;
  QtStatusBar status_bar_;
  std::unique_ptr<KeyListener> key_listener_;
  std::unique_ptr<WaylandLoop> wayland_;  // before the methods that use it, which end first
  std::unique_ptr<ActiveToplevel> active_toplevel_;
  std::unique_ptr<Pasteboard> pasteboard_;
  std::unique_ptr<PasteKeystroke> paste_keystroke_;
  std::unique_ptr<UnseenPasteWatch> unseen_paste_;  // between the two, under Wayland
  ClipboardProgram clipboard_command_;
  AlwaysTrusted accessibility_;
  CanberraSystemSound system_sound_;
  SessionReport session_;
  XdgAutostart login_item_{running_executable()};
};

}  // namespace

// Linux sessions leave TMPDIR unset as a rule, and /tmp is shared by every account.
LockFolder native_lock_folder() { return LockFolder::per_user_runtime; }

bool desktop_session_present() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* value = std::getenv(name); value && *value) return true;
  return false;
}

std::unique_ptr<NativeDesktop> make_native_desktop(int& argc, char** argv) {
  const SessionFacts facts = look_at_session();
  // The tray icon and the dialogs are native Wayland clients in a Wayland
  // session (qt6-wayland), X11 ones only where the compositor has no Wayland
  // plugin to offer. A platform the user chose is left alone.
  if (facts.wayland) ::setenv("QT_QPA_PLATFORM", "wayland;xcb", /*overwrite=*/0);
  return std::make_unique<LinuxDesktop>(argc, argv, facts);
}

}  // namespace orlavo
