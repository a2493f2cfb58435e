#pragma once
// What the start-up says about the kind of desktop session: under Wayland the
// X11 key listener only hears keys typed into X11 (XWayland) applications,
// and XTest keystrokes only reach those too.
#include <optional>
#include <string>

namespace orlavo {

struct SessionNotice {
  std::string status;  // for the status line
  std::string log;     // for the diagnostic log
};

// Whether the variables describe a Wayland session: WAYLAND_DISPLAY set and
// not empty, or XDG_SESSION_TYPE "wayland". Either may be null (unset).
bool is_wayland_session(const char* wayland_display, const char* session_type);

// The notice for this process's session, from its environment; nothing on X11.
std::optional<SessionNotice> session_notice();

}  // namespace orlavo
