#include "platform/x11/x11_paste_keystroke.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <memory>
#include <stdexcept>

namespace orlavo {
namespace {

struct CloseDisplay {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, CloseDisplay>;

// Whether any key bound to the Control modifier is down now.
bool control_is_held(Display* display) {
  char down[32];
  XQueryKeymap(display, down);
  XModifierKeymap* modifiers = XGetModifierMapping(display);
  if (!modifiers) return false;
  bool held = false;
  const int per_modifier = modifiers->max_keypermod;
  for (int i = 0; i < per_modifier; ++i) {
    const unsigned keycode = modifiers->modifiermap[ControlMapIndex * per_modifier + i];
    if (keycode && (down[keycode / 8] & (1 << (keycode % 8)))) held = true;
  }
  XFreeModifiermap(modifiers);
  return held;
}

void send_key(Display* display, unsigned keycode, bool press) {
  XTestFakeKeyEvent(display, keycode, press ? True : False, CurrentTime);
}

}  // namespace

std::string X11PasteKeystroke::post_paste() {
  // A connection of its own each time: it sees the keymap as it is now, so
  // another layout or a remapped key is taken into account.
  DisplayHandle display(XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str()));
  if (!display) throw std::runtime_error("cannot open the X display " + display_name_);
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor))
    throw std::runtime_error("the X server has no XTest extension");
  const unsigned v = XKeysymToKeycode(display.get(), XK_v);
  if (!v) throw std::runtime_error("no key produces \"v\" in the current keymap");
  unsigned control = XKeysymToKeycode(display.get(), XK_Control_L);
  if (!control) control = XKeysymToKeycode(display.get(), XK_Control_R);
  if (!control) throw std::runtime_error("no Control key in the current keymap");

  // A Control the user holds already does the job, and stays held.
  const bool press_control = !control_is_held(display.get());
  if (press_control) send_key(display.get(), control, true);
  send_key(display.get(), v, true);
  send_key(display.get(), v, false);
  if (press_control) send_key(display.get(), control, false);
  XSync(display.get(), False);
  return "Control+V";
}

}  // namespace orlavo
