// The real desktop on Linux: Qt for the status bar and dialogs, libcanberra
// for sounds, and for keys, the paste keystroke and the clipboard whatever
// the session offers: X11 (RECORD, XTest, Qt's clipboard, xclip) or Wayland
// (a desktop shortcut running `orlavo --toggle`, wtype, a data-control client
// of our own or wl-clipboard; on GNOME and KDE the desktop portals; the
// keyboards through evdev when switched on).
#include <QApplication>
#include <QObject>
#include <QStringList>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/linux/desktop_entry.h"
#include "platform/linux/linux_methods.h"
#include "platform/linux/unseen_paste.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/native_desktop.h"
#include "platform/portal/evdev_key_listener.h"
#include "platform/portal/global_shortcuts_listener.h"
#include "platform/portal/portal_bus.h"
#include "platform/portal/portal_clipboard.h"
#include "platform/portal/remote_desktop_keystroke.h"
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
#include "settings/debug_log.h"
#include "settings/paths.h"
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
  PortalBus& bus;
  std::shared_ptr<StatusRelay> status = std::make_shared<StatusRelay>();
  RemoteDesktopSession remote_desktop;

  Portals(PortalBus& bus, bool with_clipboard, bool kde, const Timing& timing)
      : bus(bus),
        remote_desktop(bus, paths().CONFIG_DIR / "remote_desktop_token", with_clipboard,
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

bool is_gnome_session(const SessionFacts& facts) { return facts.current_desktop.find("GNOME") != std::string::npos; }
bool is_kde_session(const SessionFacts& facts) { return facts.current_desktop.find("KDE") != std::string::npos; }

// The methods chosen for the session and the objects that serve them.
struct SessionMethods {
  LinuxMethods methods;
  std::unique_ptr<Portals> portals;  // where a method uses them
  std::unique_ptr<KeyListener> key_listener;
  std::unique_ptr<WaylandLoop> wayland;  // before the methods that use it, which end first
  std::unique_ptr<ActiveToplevel> active_toplevel;
  std::unique_ptr<Pasteboard> pasteboard;
  std::unique_ptr<PasteKeystroke> paste_keystroke;
  std::unique_ptr<UnseenPasteWatch> unseen_paste;  // between the two, under Wayland
  SessionReport session;

  Pasteboard& pasteboard_in_use() { return unseen_paste ? *unseen_paste : *pasteboard; }
  PasteKeystroke& keystroke_in_use() { return unseen_paste ? *unseen_paste : *paste_keystroke; }
};

// `bus` is the portals' connection (null on X11).
std::unique_ptr<SessionMethods> make_session_methods(const SessionFacts& facts, PortalBus* bus, const Timing& timing) {
  auto made = std::make_unique<SessionMethods>();
  made->methods = choose_linux_methods(facts);
  const LinuxMethods& methods = made->methods;
  if (bus && (methods.key_listener == KeyListenerMethod::global_shortcuts_portal ||
              methods.keystroke == KeystrokeMethod::remote_desktop_portal))
    made->portals = std::make_unique<Portals>(*bus, is_gnome_session(facts), is_kde_session(facts), timing);
  Portals* portals = made->portals.get();
  made->key_listener = make_key_listener(methods.key_listener, portals, timing);
  made->wayland = connect_to_compositor(facts, methods, timing);
  made->active_toplevel = watch_active_toplevel(made->wayland.get());
  made->pasteboard = make_pasteboard(methods.pasteboard, portals, made->wayland.get(), timing);
  made->paste_keystroke = make_keystroke(methods.keystroke, portals, made->active_toplevel.get(), timing);

  SessionReport& session = made->session;
  session = methods.report;
  if (methods.key_listener != KeyListenerMethod::x11_record)
    session.log_lines.push_back("status bar and dialogs: Qt on " + QGuiApplication::platformName().toStdString());
  if (facts.wayland && methods.keystroke != KeystrokeMethod::none) {
    // The focused application is known only through foreign-toplevel.
    std::function<bool()> focus_known = [] { return false; };
    if (auto* active = made->active_toplevel.get()) focus_known = [active] { return active->app_id().has_value(); };
    made->unseen_paste = std::make_unique<UnseenPasteWatch>(*made->pasteboard, *made->paste_keystroke, focus_known);
  }
  session.offers_paste_key_choice = methods.keystroke != KeystrokeMethod::none;
  session.toggle_command = toggle_command();
  if (portals) {
    session.status_relay = portals->status;
    if (methods.keystroke == KeystrokeMethod::remote_desktop_portal)
      session.ask_paste_consent_again = [portals] { portals->remote_desktop.ask_again(); };
  }
  session.paste_problem = [portals, unseen = made->unseen_paste.get()] {
    if (portals) {
      const std::string problem = portals->remote_desktop.paste_problem();
      if (!problem.empty()) return problem;
    }
    return unseen ? unseen->status_after_paste() : std::string();
  };
  return made;
}

// The session's methods, chosen at once or once the portals have answered.
// Nothing waits for the choice: the application starts the key listener and
// pastes only once it has the report, and a copy made before (from the
// recent results) falls back on the clipboard command, which no portal
// decides. A call before the choice fails.
class ChosenMethods : public KeyListener, public Pasteboard, public PasteKeystroke {
 public:
  void set(std::unique_ptr<SessionMethods> methods) {
    std::lock_guard lock(mutex_);
    methods_ = std::move(methods);
  }
  SessionMethods* chosen() {
    std::lock_guard lock(mutex_);
    return methods_.get();
  }

  void start(KeyHandler on_press, KeyHandler on_release) override {
    methods().key_listener->start(std::move(on_press), std::move(on_release));
  }
  void stop() override {
    if (SessionMethods* methods = chosen()) methods->key_listener->stop();
  }
  void use_desktop_binding(std::string spec, std::function<void(const std::string&)> on_text) override {
    methods().key_listener->use_desktop_binding(std::move(spec), std::move(on_text));
  }

  PasteboardSnapshot items(const SnapshotLimits& limits) override { return methods().pasteboard_in_use().items(limits); }
  void set_string(const std::string& utf8, ReadNotice on_read) override {
    methods().pasteboard_in_use().set_string(utf8, std::move(on_read));
  }
  bool holds_text() override { return methods().pasteboard_in_use().holds_text(); }
  bool restore(const std::vector<PasteboardItem>& items) override {
    return methods().pasteboard_in_use().restore(items);
  }
  bool keep_text() override { return methods().pasteboard_in_use().keep_text(); }

  SentKeystroke post_paste() override { return methods().keystroke_in_use().post_paste(); }

 private:
  SessionMethods& methods() {
    SessionMethods* methods = chosen();
    if (!methods) throw std::runtime_error("the desktop's methods are not chosen yet (the portals have not answered)");
    return *methods;
  }

  std::mutex mutex_;
  std::unique_ptr<SessionMethods> methods_;
};

// The portals' answers for the log: which answered, and how soon.
std::string portals_log_line(const std::map<QString, uint>& versions, std::chrono::steady_clock::duration took) {
  std::string line = "portals, asked without holding up the tray (answers in " +
                     std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms):";
  const char* separator = " ";
  for (const auto& [interface, version] : versions) {
    line += separator + interface.section(u'.', -1).toStdString() + " " + (version ? std::to_string(version) : "none");
    separator = ", ";
  }
  return line;
}

class LinuxDesktop : public NativeDesktop {
 public:
  LinuxDesktop(int& argc, char** argv, SessionFacts facts, const Timing& timing)
      : timing_(timing),
        application_(argc, argv),
        clipboard_command_(clipboard_command_line(choose_clipboard_command(facts)), timing_.clipboard_command_limit) {
    if (!facts.wayland) {
      methods_.set(make_session_methods(facts, nullptr, timing_));  // X11: nothing to ask
      return;
    }
    // The portals answer once the session bus has started them, which can
    // take a minute or more at login: the tray does not wait, and the methods
    // are chosen when they have answered.
    bus_ = std::make_unique<PortalBus>();
    later_ = std::make_shared<LateSessionReport>();
    QStringList interfaces;
    for (const char* name : PORTAL_INTERFACES) interfaces << QString::fromUtf8(name);
    const auto asked = std::chrono::steady_clock::now();
    bus_->ask_interface_versions(
        interfaces, std::chrono::duration_cast<std::chrono::milliseconds>(timing_.portal_startup_probe),
        &answers_context_, [this, facts = std::move(facts), asked](const std::map<QString, uint>& versions) mutable {
          for (const auto& [interface, version] : versions)
            if (version > 0) facts.portals.insert(interface.toStdString());
          choose_late(facts, portals_log_line(versions, std::chrono::steady_clock::now() - asked));
        });
  }

  Desktop desktop() override {
    SessionReport session;
    if (SessionMethods* chosen = methods_.chosen()) session = chosen->session;
    else session.later = later_;
    return Desktop{status_bar_,    methods_,      methods_,           methods_, clipboard_command_,
                   accessibility_, system_sound_, native_vocabulary(), session,  &login_item_};
  }

 private:
  // On the main thread, through its event loop.
  void choose_late(SessionFacts facts, const std::string& portals_line) {
    std::unique_ptr<SessionMethods> made;
    try {
      made = make_session_methods(facts, bus_.get(), timing_);
    } catch (const std::exception& error) {
      // A thread or connection a portal method needs could not be made:
      // the methods that need none serve instead.
      append_debug_log(stamped(std::string("Desktop: cannot set up the portal methods (") + error.what() +
                               "); choosing as if no portal answered\n"));
      facts.portals.clear();
      made = make_session_methods(facts, bus_.get(), timing_);
    }
    std::vector<std::string>& lines = made->session.log_lines;
    lines.insert(lines.begin() + std::min<std::size_t>(1, lines.size()), portals_line);  // after the session's line
    const SessionReport session = made->session;
    methods_.set(std::move(made));
    later_->deliver(session);
  }

  Timing timing_;
  QApplication application_;  // before every Qt object below
  QtStatusBar status_bar_;
  AlwaysTrusted accessibility_;
  CanberraSystemSound system_sound_;
  XdgAutostart login_item_{running_executable()};
  ClipboardProgram clipboard_command_;
  std::unique_ptr<PortalBus> bus_;  // Wayland: the portals' connection
  ChosenMethods methods_;           // before the bus goes
  std::shared_ptr<LateSessionReport> later_;
  // Receives the portals' answers; gone first, so none arrives during the tear-down.
  QObject answers_context_;
};

}  // namespace

// Linux sessions leave TMPDIR unset as a rule, and /tmp is shared by every account.
LockFolder native_lock_folder() { return LockFolder::per_user_runtime; }

bool desktop_session_present() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* value = std::getenv(name); value && *value) return true;
  return false;
}

std::unique_ptr<NativeDesktop> make_native_desktop(int& argc, char** argv, const Timing& timing) {
  const SessionFacts facts = look_at_session();
  // The tray icon and the dialogs are native Wayland clients in a Wayland
  // session (qt6-wayland), X11 ones only where the compositor has no Wayland
  // plugin to offer. A platform the user chose is left alone.
  if (facts.wayland) ::setenv("QT_QPA_PLATFORM", "wayland;xcb", /*overwrite=*/0);
  return std::make_unique<LinuxDesktop>(argc, argv, facts, timing);
}

}  // namespace orlavo
