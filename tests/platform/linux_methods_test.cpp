// One method per capability, chosen from what the session offers.
#include "platform/linux/linux_methods.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orlavo {
namespace {

const std::set<std::string> ALL_PROGRAMS = {"wl-copy", "wl-paste", "wtype", "xclip"};
const std::set<std::string> WLROOTS = {"wl_seat", VIRTUAL_KEYBOARD_PROTOCOL, "zwlr_data_control_manager_v1"};

TEST(LinuxMethods, X11KeepsItsUsualMethodsAndSaysNothing) {
  const LinuxMethods methods = choose_linux_methods({false, false, {}, ALL_PROGRAMS});
  EXPECT_EQ(methods.key_listener, KeyListenerMethod::x11_record);
  EXPECT_EQ(methods.keystroke, KeystrokeMethod::xtest);
  EXPECT_EQ(methods.pasteboard, PasteboardMethod::qt_clipboard);
  EXPECT_EQ(methods.clipboard_command, ClipboardCommandMethod::xclip);
  EXPECT_TRUE(methods.report.log_lines.empty());
  EXPECT_TRUE(methods.report.notices.empty());
  EXPECT_TRUE(methods.report.paste_hint.empty());
  EXPECT_FALSE(methods.report.hotkey_by_desktop_shortcut);
}

TEST(LinuxMethods, WaylandPicksPerCapabilityFromProtocolsAndPrograms) {
  struct Case {
    const char* session;
    bool answered;
    std::set<std::string> globals;
    std::set<std::string> programs;
    KeystrokeMethod keystroke;
    PasteboardMethod pasteboard;
    ClipboardCommandMethod command;
    std::string paste_hint;
    std::string keystroke_line;
    std::string in_use;
  };
  const std::string shortcut = "Wayland：快捷鍵請在桌面設定中執行 orlavo --toggle（見「快捷鍵」選單）";
  const Case cases[] = {
      {"wlroots with everything installed", true, WLROOTS, ALL_PROGRAMS, KeystrokeMethod::wtype,
       PasteboardMethod::data_control, ClipboardCommandMethod::wl_copy, "",
       "paste keystroke: virtual keyboard (wtype)", shortcut + "，以 wtype 貼上"},
      {"the newer data-control protocol", true, {"wl_seat", VIRTUAL_KEYBOARD_PROTOCOL, "ext_data_control_manager_v1"},
       ALL_PROGRAMS, KeystrokeMethod::wtype, PasteboardMethod::data_control, ClipboardCommandMethod::wl_copy, "",
       "paste keystroke: virtual keyboard (wtype)", shortcut + "，以 wtype 貼上"},
      {"virtual keyboard without data control", true, {"wl_seat", VIRTUAL_KEYBOARD_PROTOCOL}, ALL_PROGRAMS,
       KeystrokeMethod::wtype, PasteboardMethod::wl_clipboard, ClipboardCommandMethod::wl_copy, "",
       "paste keystroke: virtual keyboard (wtype)", shortcut + "，以 wtype 貼上，剪貼簿用 wl-clipboard"},
      {"no virtual-keyboard protocol (GNOME)", true, {"wl_seat"}, ALL_PROGRAMS, KeystrokeMethod::none,
       PasteboardMethod::wl_clipboard, ClipboardCommandMethod::wl_copy, NO_KEYSTROKE_PROTOCOL_HINT,
       "paste keystroke: none, the compositor lacks the virtual-keyboard protocol; dictated text stays on the "
       "clipboard for the user to paste",
       shortcut + "，剪貼簿用 wl-clipboard"},
      {"wtype missing", true, WLROOTS, {"wl-copy", "wl-paste"}, KeystrokeMethod::none,
       PasteboardMethod::data_control, ClipboardCommandMethod::wl_copy, NO_WTYPE_HINT,
       "paste keystroke: none, wtype is not installed; dictated text stays on the clipboard for the user to paste",
       shortcut},
      {"compositor not answering: wtype is tried", false, {}, ALL_PROGRAMS, KeystrokeMethod::wtype,
       PasteboardMethod::wl_clipboard, ClipboardCommandMethod::wl_copy, "",
       "paste keystroke: virtual keyboard (wtype)", shortcut + "，以 wtype 貼上，剪貼簿用 wl-clipboard"},
      {"wl-clipboard missing", true, WLROOTS, {"wtype", "xclip"}, KeystrokeMethod::wtype,
       PasteboardMethod::data_control, ClipboardCommandMethod::xclip, "",
       "paste keystroke: virtual keyboard (wtype)", shortcut + "，以 wtype 貼上"},
      {"wl-clipboard and data control missing", true, {"wl_seat", VIRTUAL_KEYBOARD_PROTOCOL}, {"wtype", "xclip"},
       KeystrokeMethod::wtype, PasteboardMethod::qt_clipboard, ClipboardCommandMethod::xclip, "",
       "paste keystroke: virtual keyboard (wtype)", shortcut + "，以 wtype 貼上"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session);
    const LinuxMethods methods = choose_linux_methods({true, c.answered, c.globals, c.programs});
    EXPECT_EQ(methods.key_listener, KeyListenerMethod::desktop_shortcut);
    EXPECT_TRUE(methods.report.hotkey_by_desktop_shortcut);
    EXPECT_EQ(methods.keystroke, c.keystroke);
    EXPECT_EQ(methods.pasteboard, c.pasteboard);
    EXPECT_EQ(methods.clipboard_command, c.command);
    EXPECT_EQ(methods.report.paste_hint, c.paste_hint);
    // One line for the session and one per capability, each with its reason.
    ASSERT_EQ(methods.report.log_lines.size(), 5u);
    EXPECT_EQ(methods.report.log_lines[2], c.keystroke_line);
    EXPECT_EQ(methods.report.notices.front(), c.in_use);
    if (c.paste_hint == NO_KEYSTROKE_PROTOCOL_HINT) {
      EXPECT_NE(std::find(methods.report.notices.begin(), methods.report.notices.end(), c.paste_hint),
                methods.report.notices.end());
    }
  }
}

TEST(LinuxMethods, MissingProgramsAreNamedOnTheStatusLine) {
  const LinuxMethods methods = choose_linux_methods({true, true, {"wl_seat", VIRTUAL_KEYBOARD_PROTOCOL}, {"xclip"}});
  EXPECT_EQ(methods.report.notices,
            (std::vector<std::string>{"Wayland：快捷鍵請在桌面設定中執行 orlavo --toggle（見「快捷鍵」選單）",
                                      "找不到 wtype，無法自動貼上：請安裝 wtype",
                                      "找不到 wl-clipboard，剪貼簿可能無法使用：請安裝 wl-clipboard"}));
  EXPECT_EQ(methods.report.log_lines[0], "Wayland session; compositor offers virtual keyboard: yes, data control: no");
}

TEST(LinuxMethods, DataControlServesTheClipboardWithoutAnyProgram) {
  const LinuxMethods methods = choose_linux_methods({true, true, WLROOTS, {}});
  EXPECT_EQ(methods.pasteboard, PasteboardMethod::data_control);
  EXPECT_EQ(methods.report.log_lines[3], "pasteboard: data-control protocol (zwlr_data_control_manager_v1), served by Orlavo");
  EXPECT_EQ(methods.report.log_lines[0], "Wayland session; compositor offers virtual keyboard: yes, data control: yes");
}

}  // namespace
}  // namespace orlavo
