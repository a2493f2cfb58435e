// Which desktop gets which portal method, from what the session offers.
#include <gtest/gtest.h>

#include "platform/linux/linux_methods.h"

namespace orlavo {
namespace {

// Checks which key listener, keystroke and pasteboard method choose_linux_methods picks for a
// described session. This helper fills in by hand the facts of a Wayland session whose compositor
// answered, with the three paste programs present by default. One test runs a table of such
// sessions through the choice and compares the methods and the report that come back. The other
// sets the evdev switch on a Wayland session and on a default-made one.
SessionFacts wayland(std::string desktop, std::set<std::string> portals, std::set<std::string> globals = {},
                     std::set<std::string> programs = {"wl-copy", "wl-paste", "wtype"}) {
  SessionFacts facts;
  facts.wayland = true;
  facts.compositor_answered = true;
  facts.current_desktop = std::move(desktop);
  facts.portals = std::move(portals);
  facts.wayland_globals = std::move(globals);
  facts.programs = std::move(programs);
  return facts;
}

TEST(PortalMethods, EachDesktopGetsItsMethods) {
  // Holds the Clipboard portal too. The KDE row has this set as well as the data-control global
  // and expects data_control, so data-control goes before the portal; GNOME, with the portal
  // alone, gets the portal.
  const std::set<std::string> all_portals{GLOBAL_SHORTCUTS_PORTAL, REMOTE_DESKTOP_PORTAL, CLIPBOARD_PORTAL};
  const struct {
    const char* what;
    SessionFacts facts;
    KeyListenerMethod keys;
    KeystrokeMethod keystroke;
    PasteboardMethod pasteboard;
  } cases[] = {
      {"GNOME 48 with every portal", wayland("GNOME", all_portals), KeyListenerMethod::global_shortcuts_portal,
       KeystrokeMethod::remote_desktop_portal, PasteboardMethod::clipboard_portal},
      {"an older GNOME: no GlobalShortcuts, no Clipboard portal",
       wayland("ubuntu:GNOME", {REMOTE_DESKTOP_PORTAL}), KeyListenerMethod::desktop_shortcut,
       KeystrokeMethod::remote_desktop_portal, PasteboardMethod::wl_clipboard},
      {"KDE: portals for keys, data-control for the clipboard",
       wayland("KDE", all_portals, {"zwlr_data_control_manager_v1"}), KeyListenerMethod::global_shortcuts_portal,
       KeystrokeMethod::remote_desktop_portal, PasteboardMethod::data_control},
      {"sway keeps wtype and the toggle command",
       wayland("sway", {}, {"zwp_virtual_keyboard_manager_v1", "zwlr_data_control_manager_v1"}),
       KeyListenerMethod::desktop_shortcut, KeystrokeMethod::wtype, PasteboardMethod::data_control},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const LinuxMethods methods = choose_linux_methods(c.facts);
    EXPECT_EQ(methods.key_listener, c.keys);
    EXPECT_EQ(methods.keystroke, c.keystroke);
    EXPECT_EQ(methods.pasteboard, c.pasteboard);
    EXPECT_TRUE(methods.report.offers_evdev_switch);
    // The flag must agree with the chosen listener: true for the GNOME 48 and KDE rows, false for
    // the two that fall to desktop_shortcut.
    EXPECT_EQ(methods.report.hotkey_by_portal, c.keys == KeyListenerMethod::global_shortcuts_portal);
  }
}

TEST(PortalMethods, TheEvdevSwitchWinsOverEveryOtherHotkeyUnderWaylandOnly) {
  SessionFacts facts = wayland("GNOME", {GLOBAL_SHORTCUTS_PORTAL});
  facts.evdev_switch = true;
  EXPECT_EQ(choose_linux_methods(facts).key_listener, KeyListenerMethod::evdev);
  // Left at its defaults apart from the switch, which must then change nothing: the listener stays
  // x11_record and the report does not offer the switch.
  SessionFacts x11;
  x11.evdev_switch = true;
  EXPECT_EQ(choose_linux_methods(x11).key_listener, KeyListenerMethod::x11_record);
  EXPECT_FALSE(choose_linux_methods(x11).report.offers_evdev_switch);
}

}  // namespace
}  // namespace orlavo
