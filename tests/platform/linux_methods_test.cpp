// One method per capability, chosen from what the session offers: the
// protocols the compositor lists, the helper programs on PATH, the portals
// that answer and the desktop's name.
#include "platform/linux/linux_methods.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orlavo {
namespace {

const std::set<std::string> ALL_PROGRAMS = {"wl-copy", "wl-paste", "wtype", "xclip"};
const std::set<std::string> WL_CLIPBOARD_AND_WTYPE = {"wl-copy", "wl-paste", "wtype"};
const std::set<std::string> WLROOTS = {"wl_seat", VIRTUAL_KEYBOARD_PROTOCOL, "zwlr_data_control_manager_v1"};
const std::set<std::string> ALL_PORTALS = {GLOBAL_SHORTCUTS_PORTAL, REMOTE_DESKTOP_PORTAL, CLIPBOARD_PORTAL};

const std::string BY_TOGGLE = "Wayland：快捷鍵請在桌面設定中執行 orlavo --toggle（見「快捷鍵」選單）";
const std::string BY_PORTAL = "Wayland：快捷鍵由桌面設定（見「快捷鍵」選單）";

SessionFacts wayland(std::string desktop, std::set<std::string> globals, std::set<std::string> programs,
                     std::set<std::string> portals = {}, bool answered = true) {
  SessionFacts facts;
  facts.wayland = true;
  facts.compositor_answered = answered;
  facts.wayland_globals = std::move(globals);
  facts.programs = std::move(programs);
  facts.current_desktop = std::move(desktop);
  facts.portals = std::move(portals);
  return facts;
}

TEST(LinuxMethods, X11KeepsItsUsualMethodsAndSaysNothing) {
  SessionFacts x11;
  x11.programs = ALL_PROGRAMS;
  x11.evdev_switch = true;  // the switch is for Wayland only
  const LinuxMethods methods = choose_linux_methods(x11);
  EXPECT_EQ(methods.key_listener, KeyListenerMethod::x11_record);
  EXPECT_EQ(methods.keystroke, KeystrokeMethod::xtest);
  EXPECT_EQ(methods.pasteboard, PasteboardMethod::qt_clipboard);
  EXPECT_EQ(methods.clipboard_command, ClipboardCommandMethod::xclip);
  EXPECT_TRUE(methods.report.log_lines.empty());
  EXPECT_TRUE(methods.report.notices.empty());
  EXPECT_TRUE(methods.report.paste_hint.empty());
  EXPECT_FALSE(methods.report.hotkey_by_desktop_shortcut);
  EXPECT_FALSE(methods.report.hotkey_by_portal);
  EXPECT_FALSE(methods.report.offers_evdev_switch);
}

TEST(LinuxMethods, WaylandPicksEachCapabilityFromWhatTheSessionOffers) {
  struct Case {
    const char* session;
    SessionFacts facts;
    KeyListenerMethod keys;
    KeystrokeMethod keystroke;
    PasteboardMethod pasteboard;
    ClipboardCommandMethod command;
    std::string paste_hint;
    std::string keystroke_line;  // empty: not checked
    std::string in_use;          // the first notice
  };
  const Case cases[] = {
      {"wlroots with everything installed", wayland("sway", WLROOTS, ALL_PROGRAMS), KeyListenerMethod::desktop_shortcut,
       KeystrokeMethod::wtype, PasteboardMethod::data_control, ClipboardCommandMethod::wl_copy, "",
       "paste keystroke: virtual keyboard (wtype)", BY_TOGGLE + "，以 wtype 貼上"},
      {"the newer data-control protocol",
       wayland("sway", {"wl_seat", VIRTUAL_KEYBOARD_PROTOCOL, "ext_data_control_manager_v1"}, ALL_PROGRAMS),
       KeyListenerMethod::desktop_shortcut, KeystrokeMethod::wtype, PasteboardMethod::data_control,
       ClipboardCommandMethod::wl_copy, "", "paste keystroke: virtual keyboard (wtype)", BY_TOGGLE + "，以 wtype 貼上"},
      {"virtual keyboard without data control", wayland("sway", {"wl_seat", VIRTUAL_KEYBOARD_PROTOCOL}, ALL_PROGRAMS),
       KeyListenerMethod::desktop_shortcut, KeystrokeMethod::wtype, PasteboardMethod::wl_clipboard,
       ClipboardCommandMethod::wl_copy, "", "paste keystroke: virtual keyboard (wtype)",
       BY_TOGGLE + "，以 wtype 貼上，剪貼簿用 wl-clipboard"},
      {"no virtual-keyboard protocol and no portal", wayland("", {"wl_seat"}, ALL_PROGRAMS),
       KeyListenerMethod::desktop_shortcut, KeystrokeMethod::none, PasteboardMethod::wl_clipboard,
       ClipboardCommandMethod::wl_copy, NO_KEYSTROKE_PROTOCOL_HINT,
       "paste keystroke: none, the compositor lacks the virtual-keyboard protocol; dictated text stays on the "
       "clipboard for the user to paste",
       BY_TOGGLE + "，剪貼簿用 wl-clipboard"},
      {"wtype missing", wayland("sway", WLROOTS, {"wl-copy", "wl-paste"}), KeyListenerMethod::desktop_shortcut,
       KeystrokeMethod::none, PasteboardMethod::data_control, ClipboardCommandMethod::wl_copy, NO_WTYPE_HINT,
       "paste keystroke: none, wtype is not installed; dictated text stays on the clipboard for the user to paste",
       BY_TOGGLE},
      {"compositor not answering: wtype is tried", wayland("sway", {}, ALL_PROGRAMS, {}, false),
       KeyListenerMethod::desktop_shortcut, KeystrokeMethod::wtype, PasteboardMethod::wl_clipboard,
       ClipboardCommandMethod::wl_copy, "", "paste keystroke: virtual keyboard (wtype)",
       BY_TOGGLE + "，以 wtype 貼上，剪貼簿用 wl-clipboard"},
      {"wl-clipboard missing", wayland("sway", WLROOTS, {"wtype", "xclip"}), KeyListenerMethod::desktop_shortcut,
       KeystrokeMethod::wtype, PasteboardMethod::data_control, ClipboardCommandMethod::xclip, "",
       "paste keystroke: virtual keyboard (wtype)", BY_TOGGLE + "，以 wtype 貼上"},
      {"wl-clipboard and data control missing", wayland("sway", {"wl_seat", VIRTUAL_KEYBOARD_PROTOCOL}, {"wtype", "xclip"}),
       KeyListenerMethod::desktop_shortcut, KeystrokeMethod::wtype, PasteboardMethod::qt_clipboard,
       ClipboardCommandMethod::xclip, "", "paste keystroke: virtual keyboard (wtype)", BY_TOGGLE + "，以 wtype 貼上"},
      {"GNOME 48 with every portal", wayland("GNOME", {"wl_seat"}, WL_CLIPBOARD_AND_WTYPE, ALL_PORTALS),
       KeyListenerMethod::global_shortcuts_portal, KeystrokeMethod::remote_desktop_portal,
       PasteboardMethod::clipboard_portal, ClipboardCommandMethod::wl_copy, "",
       "paste keystroke: RemoteDesktop portal (keyboard only, asked once)",
       BY_PORTAL + "，以遠端桌面入口貼上，剪貼簿用桌面入口"},
      {"an older GNOME: no GlobalShortcuts, no Clipboard portal",
       wayland("ubuntu:GNOME", {"wl_seat"}, WL_CLIPBOARD_AND_WTYPE, {REMOTE_DESKTOP_PORTAL}),
       KeyListenerMethod::desktop_shortcut, KeystrokeMethod::remote_desktop_portal, PasteboardMethod::wl_clipboard,
       ClipboardCommandMethod::wl_copy, "", "", BY_TOGGLE + "，以遠端桌面入口貼上，剪貼簿用 wl-clipboard"},
      {"KDE: portals for keys, data-control for the clipboard",
       wayland("KDE", {"wl_seat", "zwlr_data_control_manager_v1"}, WL_CLIPBOARD_AND_WTYPE, ALL_PORTALS),
       KeyListenerMethod::global_shortcuts_portal, KeystrokeMethod::remote_desktop_portal,
       PasteboardMethod::data_control, ClipboardCommandMethod::wl_copy, "", "", BY_PORTAL + "，以遠端桌面入口貼上"},
      {"Hyprland: its own bind line, though its portal offers GlobalShortcuts",
       wayland("Hyprland", WLROOTS, WL_CLIPBOARD_AND_WTYPE, ALL_PORTALS), KeyListenerMethod::desktop_shortcut,
       KeystrokeMethod::wtype, PasteboardMethod::data_control, ClipboardCommandMethod::wl_copy, "", "",
       BY_TOGGLE + "，以 wtype 貼上"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session);
    const LinuxMethods methods = choose_linux_methods(c.facts);
    EXPECT_EQ(methods.key_listener, c.keys);
    EXPECT_EQ(methods.report.hotkey_by_desktop_shortcut, c.keys == KeyListenerMethod::desktop_shortcut);
    EXPECT_EQ(methods.report.hotkey_by_portal, c.keys == KeyListenerMethod::global_shortcuts_portal);
    EXPECT_TRUE(methods.report.offers_evdev_switch);
    EXPECT_EQ(methods.keystroke, c.keystroke);
    EXPECT_EQ(methods.pasteboard, c.pasteboard);
    EXPECT_EQ(methods.clipboard_command, c.command);
    EXPECT_EQ(methods.report.paste_hint, c.paste_hint);
    // One line for the session and one per capability, each with its reason.
    ASSERT_EQ(methods.report.log_lines.size(), 5u);
    if (!c.keystroke_line.empty()) {
      EXPECT_EQ(methods.report.log_lines[2], c.keystroke_line);
    }
    EXPECT_EQ(methods.report.notices.front(), c.in_use);
    if (c.paste_hint == NO_KEYSTROKE_PROTOCOL_HINT) {
      EXPECT_NE(std::find(methods.report.notices.begin(), methods.report.notices.end(), c.paste_hint),
                methods.report.notices.end());
    }
  }
}

TEST(LinuxMethods, MissingProgramsAreNamedOnTheStatusLine) {
  const LinuxMethods methods = choose_linux_methods(wayland("sway", {"wl_seat", VIRTUAL_KEYBOARD_PROTOCOL}, {"xclip"}));
  EXPECT_EQ(methods.report.notices,
            (std::vector<std::string>{BY_TOGGLE, "找不到 wtype，無法自動貼上：請安裝 wtype",
                                      "找不到 wl-clipboard，剪貼簿可能無法使用：請安裝 wl-clipboard"}));
  EXPECT_EQ(methods.report.log_lines[0], "Wayland session; compositor offers virtual keyboard: yes, data control: no");
}

TEST(LinuxMethods, DataControlServesTheClipboardWithoutAnyProgram) {
  const LinuxMethods methods = choose_linux_methods(wayland("sway", WLROOTS, {}));
  EXPECT_EQ(methods.pasteboard, PasteboardMethod::data_control);
  EXPECT_EQ(methods.report.log_lines[3], "pasteboard: data-control protocol (zwlr_data_control_manager_v1), served by Orlavo");
  EXPECT_EQ(methods.report.log_lines[0], "Wayland session; compositor offers virtual keyboard: yes, data control: yes");
}

TEST(LinuxMethods, TheEvdevSwitchWinsOverEveryOtherHotkeyUnderWayland) {
  SessionFacts facts = wayland("GNOME", {"wl_seat"}, WL_CLIPBOARD_AND_WTYPE, {GLOBAL_SHORTCUTS_PORTAL});
  facts.evdev_switch = true;
  const LinuxMethods methods = choose_linux_methods(facts);
  EXPECT_EQ(methods.key_listener, KeyListenerMethod::evdev);
  EXPECT_FALSE(methods.report.hotkey_by_portal);
  EXPECT_EQ(methods.report.notices.front(), "Wayland：快捷鍵直接讀取鍵盤，剪貼簿用 wl-clipboard");
}

}  // namespace
}  // namespace orlavo
