#pragma once
// Which implementation serves each capability of a Linux desktop, chosen once
// at start from what the session offers. Nothing else asks which kind of
// session Orlavo runs in.
#include <set>
#include <string>

#include "platform/desktop.h"

namespace orlavo {

// What start-up finds out about the session.
struct SessionFacts {
  bool wayland = false;              // WAYLAND_DISPLAY names a display
  bool compositor_answered = false;  // its list of globals could be read
  std::set<std::string> wayland_globals;  // interface names the compositor offers
  std::set<std::string> programs;         // which of the helper programs are on PATH
  std::string current_desktop;            // XDG_CURRENT_DESKTOP ("GNOME", "KDE", "sway"...)
  std::set<std::string> portals;          // portal interfaces answering on the session bus
  bool evdev_switch = false;              // the hotkey submenu's evdev switch is on
};

// Interface names of the desktop portals the methods rely on.
inline constexpr const char* GLOBAL_SHORTCUTS_PORTAL = "org.freedesktop.portal.GlobalShortcuts";
inline constexpr const char* REMOTE_DESKTOP_PORTAL = "org.freedesktop.portal.RemoteDesktop";
inline constexpr const char* CLIPBOARD_PORTAL = "org.freedesktop.portal.Clipboard";
inline constexpr const char* PORTAL_INTERFACES[] = {GLOBAL_SHORTCUTS_PORTAL, REMOTE_DESKTOP_PORTAL, CLIPBOARD_PORTAL};

// Interface names of the Wayland protocols the methods rely on.
inline constexpr const char* VIRTUAL_KEYBOARD_PROTOCOL = "zwp_virtual_keyboard_manager_v1";
// The data-control protocols, the preferred first.
inline constexpr const char* DATA_CONTROL_PROTOCOLS[] = {"ext_data_control_manager_v1",
                                                         "zwlr_data_control_manager_v1"};
// Which toplevel is active, and its app ID (wlroots compositors).
inline constexpr const char* FOREIGN_TOPLEVEL_PROTOCOL = "zwlr_foreign_toplevel_manager_v1";
// The helper programs looked for on PATH.
inline constexpr const char* HELPER_PROGRAMS[] = {"wl-copy", "wl-paste", "wtype", "xclip"};

enum class KeyListenerMethod { x11_record, desktop_shortcut, global_shortcuts_portal, evdev };
enum class KeystrokeMethod { xtest, wtype, remote_desktop_portal, none };
enum class PasteboardMethod { qt_clipboard, data_control, wl_clipboard, clipboard_portal };
enum class ClipboardCommandMethod { xclip, wl_copy };

struct LinuxMethods {
  KeyListenerMethod key_listener = KeyListenerMethod::x11_record;
  KeystrokeMethod keystroke = KeystrokeMethod::xtest;
  PasteboardMethod pasteboard = PasteboardMethod::qt_clipboard;
  ClipboardCommandMethod clipboard_command = ClipboardCommandMethod::xclip;
  // Why, for the log, and what the user must know or do, for the status line.
  SessionReport report;
};

// One method per capability. On X11 every capability has its usual method and
// the report is empty.
LinuxMethods choose_linux_methods(const SessionFacts& facts);

// The clipboard command alone, which no portal's answer changes.
ClipboardCommandMethod choose_clipboard_command(const SessionFacts& facts);

// The status-line texts for a desktop that cannot paste by itself.
inline constexpr const char* NO_KEYSTROKE_PROTOCOL_HINT = "此桌面不支援模擬按鍵：文字已複製，請按 Ctrl+V 貼上";
inline constexpr const char* NO_WTYPE_HINT = "找不到 wtype，無法模擬按鍵：文字已複製，請按 Ctrl+V 貼上";

}  // namespace orlavo
