#pragma once
// The paste keystroke through the RemoteDesktop portal: Control+V posted by
// keysym (NotifyKeyboardKeysym), so the keyboard layout does not matter.
#include "platform/pasteboard.h"
#include "platform/portal/remote_desktop_session.h"

namespace orlavo {

inline constexpr int KEYSYM_CONTROL_L = 0xffe3;
inline constexpr int KEYSYM_V = 0x76;

class RemoteDesktopKeystroke : public PasteKeystroke {
 public:
  explicit RemoteDesktopKeystroke(RemoteDesktopSession& session, const Timing& timing = Timing{})
      : session_(session), timing_(timing) {}

  // Opens the session when needed (the consent dialog, the first time).
  // Throws RemoteDesktopRefused when the user refused, PortalError otherwise;
  // the text then stays on the clipboard.
  std::string post_paste() override;

 private:
  RemoteDesktopSession& session_;
  Timing timing_;
};

}  // namespace orlavo
