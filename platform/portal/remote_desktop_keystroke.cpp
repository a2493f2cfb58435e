#include "platform/portal/remote_desktop_keystroke.h"

#include <QDBusObjectPath>

namespace orlavo {

std::string RemoteDesktopKeystroke::post_paste() {
  const QVariant session = QVariant::fromValue(QDBusObjectPath(session_.acquire()));
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(timing_.portal_reply);
  const auto key = [&](int keysym, bool pressed) {
    session_.bus().call(QStringLiteral("org.freedesktop.portal.RemoteDesktop"), QStringLiteral("NotifyKeyboardKeysym"),
                        {session, QVariantMap{}, keysym, uint(pressed ? 1 : 0)}, limit);
  };
  key(KEYSYM_CONTROL_L, true);
  try {
    key(KEYSYM_V, true);
    key(KEYSYM_V, false);
  } catch (...) {
    try {
      key(KEYSYM_CONTROL_L, false);  // never leave Control held down
    } catch (const PortalError&) {
      // The first failure is the one to report.
    }
    throw;
  }
  key(KEYSYM_CONTROL_L, false);
  return "Control+V (RemoteDesktop portal)";
}

}  // namespace orlavo
