#include "app/session_notice.h"

#include <cstdlib>
#include <cstring>

namespace orlavo {

bool is_wayland_session(const char* wayland_display, const char* session_type) {
  if (wayland_display && *wayland_display) return true;
  return session_type && std::strcmp(session_type, "wayland") == 0;
}

std::optional<SessionNotice> session_notice() {
  if (!is_wayland_session(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"))) return std::nullopt;
  return SessionNotice{
      "⚠️ Wayland 工作階段：快捷鍵只在 X11 應用程式中有效，選單的錄音項目仍可使用",
      "Wayland session: the global hotkey only sees key presses in X11 (XWayland) applications, "
      "and the paste keystroke only reaches them; the record item still works"};
}

}  // namespace orlavo
