#include "platform/x11/x11_paste_keystroke.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace orlavo {
namespace {

struct CloseDisplay {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, CloseDisplay>;

// Xlib hands protocol errors to one handler for the whole process, and the
// default one ends the process. The focused window can be destroyed while its
// class is being read, so errors are ignored for that moment.
int ignore_error(Display*, XErrorEvent*) { return 0; }

class ErrorsIgnored {
 public:
  explicit ErrorsIgnored(Display* display) : lock_(handler_mutex()), display_(display) {
    XSync(display_, False);
    previous_ = XSetErrorHandler(ignore_error);
  }
  ~ErrorsIgnored() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  ErrorsIgnored(const ErrorsIgnored&) = delete;
  ErrorsIgnored& operator=(const ErrorsIgnored&) = delete;

 private:
  static std::mutex& handler_mutex() {
    static std::mutex mutex;
    return mutex;
  }
  std::lock_guard<std::mutex> lock_;
  Display* display_;
  XErrorHandler previous_ = nullptr;
};

Window active_window(Display* display) {
  const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", True);
  if (active != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window window = None;
    if (XGetWindowProperty(display, DefaultRootWindow(display), active, 0, 1, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) == Success &&
        type == XA_WINDOW && format == 32 && count == 1)
      window = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    if (window != None) return window;
  }
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  return focus == PointerRoot ? None : focus;
}

// The class of the window, or of the nearest window above it that has one:
// the focus is often a child of the top-level window that carries it.
std::optional<FocusedWindow> class_of(Display* display, Window window) {
  const ErrorsIgnored errors(display);
  for (int depth = 0; window != None && depth < 32; ++depth) {
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint)) {
      FocusedWindow found{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      return found;
    }
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (parent == root) break;
    window = parent;
  }
  return std::nullopt;
}

// Whether any key bound to the modifier is down now.
bool modifier_is_held(Display* display, int modifier_index) {
  char down[32];
  XQueryKeymap(display, down);
  XModifierKeymap* modifiers = XGetModifierMapping(display);
  if (!modifiers) return false;
  bool held = false;
  const int per_modifier = modifiers->max_keypermod;
  for (int i = 0; i < per_modifier; ++i) {
    const unsigned keycode = modifiers->modifiermap[modifier_index * per_modifier + i];
    if (keycode && (down[keycode / 8] & (1 << (keycode % 8)))) held = true;
  }
  XFreeModifiermap(modifiers);
  return held;
}

unsigned keycode_of(Display* display, KeySym left, KeySym right, const char* name) {
  unsigned code = XKeysymToKeycode(display, left);
  if (!code) code = XKeysymToKeycode(display, right);
  if (!code) throw std::runtime_error(std::string("no ") + name + " key in the current keymap");
  return code;
}

void send_key(Display* display, unsigned keycode, bool press) {
  XTestFakeKeyEvent(display, keycode, press ? True : False, CurrentTime);
}

}  // namespace

SentKeystroke X11PasteKeystroke::post_paste() {
  // A connection of its own each time: it sees the keymap as it is now, so
  // another layout or a remapped key is taken into account.
  DisplayHandle display(XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str()));
  if (!display) throw std::runtime_error("cannot open the X display " + display_name_);
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor))
    throw std::runtime_error("the X server has no XTest extension");

  const PasteKeyChoice choice = choose_paste_keys(settings_ ? settings_() : PasteSettings{},
                                                  [&] { return class_of(display.get(), active_window(display.get())); });
  const PasteKeys keys = choice.keys;
  const bool with_control = uses_control(keys);
  const bool with_shift = uses_shift(keys);
  const unsigned key = keys == PasteKeys::shift_insert ? XKeysymToKeycode(display.get(), XK_Insert)
                                                       : XKeysymToKeycode(display.get(), XK_v);
  if (!key) throw std::runtime_error(std::string("no key produces \"") + (with_control ? "v" : "Insert") +
                                     "\" in the current keymap");
  const unsigned control = with_control ? keycode_of(display.get(), XK_Control_L, XK_Control_R, "Control") : 0;
  const unsigned shift = with_shift ? keycode_of(display.get(), XK_Shift_L, XK_Shift_R, "Shift") : 0;

  // A modifier the user holds already does the job, and stays held.
  const bool press_control = with_control && !modifier_is_held(display.get(), ControlMapIndex);
  const bool press_shift = with_shift && !modifier_is_held(display.get(), ShiftMapIndex);
  const auto first_key = std::chrono::steady_clock::now();
  if (press_control) send_key(display.get(), control, true);
  if (press_shift) send_key(display.get(), shift, true);
  send_key(display.get(), key, true);
  send_key(display.get(), key, false);
  if (press_shift) send_key(display.get(), shift, false);
  if (press_control) send_key(display.get(), control, false);
  XSync(display.get(), False);
  return {paste_keys_description(choice), first_key};
}

}  // namespace orlavo
