#pragma once
// The paste keystroke through the RemoteDesktop portal: Control+V (or the
// keys the user chose) posted by keysym (NotifyKeyboardKeysym), so the
// keyboard layout does not matter.
#include <functional>
#include <string>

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
  // Asked at each paste: the keys the user chose ("auto" or none: Control+V,
  // as the portal does not say which application has the focus).
  using KeyChoice = std::function<std::string()>;

  explicit RemoteDesktopKeystroke(RemoteDesktopSession& session, const Timing& timing = Timing{},
                                  KeyChoice chosen_keys = {})
      : session_(session), timing_(timing), chosen_keys_(std::move(chosen_keys)) {}

  // Opens the session when needed (the consent dialog, the first time).
  // Throws RemoteDesktopRefused when the user refused, PortalError otherwise;
  // the text then stays on the clipboard.
  SentKeystroke post_paste() override;

 private:
  RemoteDesktopSession& session_;
  Timing timing_;
  KeyChoice chosen_keys_;
};

}  // namespace orlavo
