#pragma once
// The paste keystroke through the RemoteDesktop portal: Control+V (or the
// keys the user chose) posted by keysym (NotifyKeyboardKeysym), so the
// keyboard layout does not matter.

#include "platform/paste_keys.h"
#include "platform/pasteboard.h"
#include "platform/portal/remote_desktop_session.h"

namespace orlavo {

inline constexpr int KEYSYM_CONTROL_L = 0xffe3;
inline constexpr int KEYSYM_V = 0x76;
inline constexpr int KEYSYM_SHIFT_L = 0xffe1;
inline constexpr int KEYSYM_INSERT = 0xff63;

class RemoteDesktopKeystroke : public PasteKeystroke {
 public:
  // `settings` is asked at each paste for the keys the user chose (none, or
  // "auto": Control+V, as the portal does not say which application has the
  // focus).
  explicit RemoteDesktopKeystroke(RemoteDesktopSession& session, const Timing& timing = Timing{},
                                  PasteSettingsSource settings = {})
      : session_(session), timing_(timing), settings_(std::move(settings)) {}

  // Opens the session when needed (the consent dialog, the first time).
  // Throws RemoteDesktopRefused when the user refused, PortalError otherwise;
  // the text then stays on the clipboard.
  SentKeystroke post_paste() override;

 private:
  RemoteDesktopSession& session_;
  Timing timing_;
  PasteSettingsSource settings_;
};

}  // namespace orlavo
