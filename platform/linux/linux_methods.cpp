#include "platform/linux/linux_methods.h"

#include <algorithm>

namespace orlavo {
namespace {

bool offers(const SessionFacts& facts, const std::string& interface) {
  return facts.wayland_globals.contains(interface);
}

// The data-control protocol Orlavo's own clipboard client would bind, the
// preferred first; nullptr when the compositor offers neither.
const char* data_control_protocol(const SessionFacts& facts) {
  for (const char* name : DATA_CONTROL_PROTOCOLS)
    if (offers(facts, name)) return name;
  return nullptr;
}

bool offers_data_control(const SessionFacts& facts) { return data_control_protocol(facts) != nullptr; }

bool has(const SessionFacts& facts, const std::string& program) { return facts.programs.contains(program); }

std::string yes_no(bool value) { return value ? "yes" : "no"; }

void choose_keystroke(const SessionFacts& facts, LinuxMethods& methods) {
  SessionReport& report = methods.report;
  // A compositor that could not be asked may still have the protocol: wtype
  // is tried, and a failure leaves the text on the clipboard all the same.
  const bool protocol = !facts.compositor_answered || offers(facts, VIRTUAL_KEYBOARD_PROTOCOL);
  if (protocol && has(facts, "wtype")) {
    methods.keystroke = KeystrokeMethod::wtype;
    report.log_lines.push_back("paste keystroke: virtual keyboard (wtype)");
  } else if (facts.portals.contains(REMOTE_DESKTOP_PORTAL)) {
    // GNOME and KDE: the user allows keyboard control once, in the desktop's
    // own dialog, at the first paste.
    methods.keystroke = KeystrokeMethod::remote_desktop_portal;
    report.log_lines.push_back("paste keystroke: RemoteDesktop portal (keyboard only, asked once)");
  } else if (!protocol) {
    methods.keystroke = KeystrokeMethod::none;
    report.log_lines.push_back(
        "paste keystroke: none, the compositor lacks the virtual-keyboard protocol; "
        "dictated text stays on the clipboard for the user to paste");
    report.paste_hint = NO_KEYSTROKE_PROTOCOL_HINT;
    report.notices.push_back(NO_KEYSTROKE_PROTOCOL_HINT);
  } else {
    methods.keystroke = KeystrokeMethod::none;
    report.log_lines.push_back(
        "paste keystroke: none, wtype is not installed; dictated text stays on the clipboard for the user to paste");
    report.paste_hint = NO_WTYPE_HINT;
    report.notices.push_back("找不到 wtype，無法自動貼上：請安裝 wtype");
  }
}

bool is_gnome(const SessionFacts& facts) { return facts.current_desktop.find("GNOME") != std::string::npos; }
bool is_hyprland(const SessionFacts& facts) { return facts.current_desktop.find("Hyprland") != std::string::npos; }

void choose_clipboard(const SessionFacts& facts, LinuxMethods& methods) {
  SessionReport& report = methods.report;
  // GNOME has no data-control protocol, and wl-copy there needs a window of
  // its own to flash up: the Clipboard portal, inside the RemoteDesktop
  // session that posts the keystroke, where GNOME offers it. KDE Plasma and
  // the wlroots compositors have data-control: Orlavo serves the clipboard
  // itself there, and wl-clipboard where the protocol is missing.
  if (is_gnome(facts) && facts.portals.contains(CLIPBOARD_PORTAL) &&
      methods.keystroke == KeystrokeMethod::remote_desktop_portal) {
    methods.pasteboard = PasteboardMethod::clipboard_portal;
    report.log_lines.push_back("pasteboard: Clipboard portal (inside the RemoteDesktop session)");
  } else if (const char* protocol = data_control_protocol(facts)) {
    methods.pasteboard = PasteboardMethod::data_control;
    report.log_lines.push_back(std::string("pasteboard: data-control protocol (") + protocol + "), served by Orlavo");
  } else if (has(facts, "wl-copy") && has(facts, "wl-paste")) {
    methods.pasteboard = PasteboardMethod::wl_clipboard;
    report.log_lines.push_back("pasteboard: wl-clipboard (without data-control it needs a focused window)");
  } else {
    // Qt's clipboard only works for a program with a focused window under
    // Wayland; it is the best there is without wl-clipboard.
    report.log_lines.push_back(
        "pasteboard: Qt clipboard, wl-clipboard is not installed (without a focused window writes may be dropped)");
    report.notices.push_back("找不到 wl-clipboard，剪貼簿可能無法使用：請安裝 wl-clipboard");
  }
  methods.clipboard_command = choose_clipboard_command(facts);
  report.log_lines.push_back(methods.clipboard_command == ClipboardCommandMethod::wl_copy
                                 ? "clipboard command: wl-copy"
                                 : "clipboard command: xclip (reaches X11 applications only)");
}

void choose_key_listener(const SessionFacts& facts, LinuxMethods& methods) {
  SessionReport& report = methods.report;
  report.offers_evdev_switch = true;
  if (facts.evdev_switch) {
    // The user chose to read the keyboards directly (the input group): keys
    // alone, right Alt included, on every desktop, as on X11.
    methods.key_listener = KeyListenerMethod::evdev;
    report.log_lines.push_back("hotkey: evdev, the keyboards under /dev/input (switched on by the user)");
  } else if (facts.portals.contains(GLOBAL_SHORTCUTS_PORTAL) && !is_hyprland(facts)) {
    // KDE Plasma 5.27+, GNOME 48+: the desktop binds the keys in a dialog of
    // its own. Hyprland's portal has no dialog (the keys go in hyprland.conf),
    // where its own bind line serves better and can take right Alt alone.
    methods.key_listener = KeyListenerMethod::global_shortcuts_portal;
    report.hotkey_by_portal = true;
    report.log_lines.push_back("hotkey: GlobalShortcuts portal");
  } else {
    // Under Wayland no program may watch every key: the desktop's own
    // shortcut runs `orlavo --toggle` instead.
    methods.key_listener = KeyListenerMethod::desktop_shortcut;
    report.hotkey_by_desktop_shortcut = true;
    report.log_lines.push_back("hotkey: a desktop shortcut running `orlavo --toggle`");
  }
}

}  // namespace

ClipboardCommandMethod choose_clipboard_command(const SessionFacts& facts) {
  return facts.wayland && has(facts, "wl-copy") ? ClipboardCommandMethod::wl_copy : ClipboardCommandMethod::xclip;
}

LinuxMethods choose_linux_methods(const SessionFacts& facts) {
  LinuxMethods methods;
  if (!facts.wayland) return methods;

  SessionReport& report = methods.report;
  report.log_lines.push_back(
      facts.compositor_answered
          ? "Wayland session; compositor offers virtual keyboard: " + yes_no(offers(facts, VIRTUAL_KEYBOARD_PROTOCOL)) +
                ", data control: " + yes_no(offers_data_control(facts))
          : "Wayland session; the compositor's protocols could not be listed");
  choose_key_listener(facts, methods);
  choose_keystroke(facts, methods);
  choose_clipboard(facts, methods);
  // First on the status line: which methods are in use; then what is missing.
  std::string in_use;
  switch (methods.key_listener) {
    case KeyListenerMethod::global_shortcuts_portal: in_use = "Wayland：快捷鍵由桌面設定（見「快捷鍵」選單）"; break;
    case KeyListenerMethod::evdev: in_use = "Wayland：快捷鍵直接讀取鍵盤"; break;
    default: in_use = "Wayland：快捷鍵請在桌面設定中執行 orlavo --toggle（見「快捷鍵」選單）"; break;
  }
  if (methods.keystroke == KeystrokeMethod::wtype) in_use += "，以 wtype 貼上";
  if (methods.keystroke == KeystrokeMethod::remote_desktop_portal) in_use += "，以遠端桌面入口貼上";
  if (methods.pasteboard == PasteboardMethod::wl_clipboard) in_use += "，剪貼簿用 wl-clipboard";
  if (methods.pasteboard == PasteboardMethod::clipboard_portal) in_use += "，剪貼簿用桌面入口";
  report.notices.insert(report.notices.begin(), in_use);
  return methods;
}

}  // namespace orlavo
