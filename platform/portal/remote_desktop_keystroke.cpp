#include "platform/portal/remote_desktop_keystroke.h"

#include <QDBusObjectPath>

#include <vector>

namespace orlavo {

SentKeystroke RemoteDesktopKeystroke::post_paste() {
  const QVariant session = QVariant::fromValue(QDBusObjectPath(session_.acquire()));
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(timing_.portal_reply);
  const auto key = [&](int keysym, bool pressed) {
    session_.bus().call(QStringLiteral("org.freedesktop.portal.RemoteDesktop"), QStringLiteral("NotifyKeyboardKeysym"),
                        {session, QVariantMap{}, keysym, uint(pressed ? 1 : 0)}, limit);
  };
  const PasteKeyChoice choice = choose_paste_keys(settings_ ? settings_() : PasteSettings{});
  std::vector<int> modifiers;
  if (uses_control(choice.keys)) modifiers.push_back(KEYSYM_CONTROL_L);
  if (uses_shift(choice.keys)) modifiers.push_back(KEYSYM_SHIFT_L);
  const int main_key = choice.keys == PasteKeys::shift_insert ? KEYSYM_INSERT : KEYSYM_V;

  std::size_t held = 0;
  const auto first_key = std::chrono::steady_clock::now();
  try {
    for (; held < modifiers.size(); ++held) key(modifiers[held], true);
    key(main_key, true);
    key(main_key, false);
  } catch (const PortalError& error) {
    try {
      while (held > 0) key(modifiers[--held], false);  // never leave a modifier held down
    } catch (const PortalError&) {
      // The first failure is the one to report.
    }
    session_.note_failure(error.what());  // after the releases: it closes the session
    throw;
  }
  try {
    while (held > 0) key(modifiers[--held], false);
  } catch (const PortalError& error) {
    session_.note_failure(error.what());
    throw;
  }
  return {paste_keys_description(choice, "RemoteDesktop portal"), first_key};
}

}  // namespace orlavo
