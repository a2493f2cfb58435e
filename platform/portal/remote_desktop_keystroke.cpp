#include "platform/portal/remote_desktop_keystroke.h"

#include <QDBusObjectPath>

namespace orlavo {

void RemoteDesktopKeystroke::post_paste() {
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
    key(KEYSYM_CONTROL_L, false);  // never leave Control held down
    throw;
  }
  key(KEYSYM_CONTROL_L, false);
}

}  // namespace orlavo
