#pragma once
// The hotkey through the GlobalShortcuts portal (KDE Plasma 5.27 and later,
// GNOME 48 and later): Orlavo binds one shortcut, the desktop asks the user
// to confirm or change its keys in a dialog of its own, and reports each
// press. No program on Wayland may watch the keyboard itself.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/key_listener.h"
#include "platform/portal/portal_bus.h"
#include "settings/timing.h"

namespace orlavo {

inline constexpr const char* PORTAL_SHORTCUT_ID = "toggle-recording";
inline constexpr const char* PORTAL_SHORTCUT_DESCRIPTION = "開始／停止錄音";

// What the hotkey submenu says while, or after, the desktop's dialog is open.
inline constexpr const char* TEXT_LONE_MODIFIER =
    "⚠️ 桌面快捷鍵不能只用單獨的修飾鍵（如右 Alt）：請在桌面的對話框中改用組合鍵，例如 Ctrl + 空白鍵";
inline constexpr const char* TEXT_ASK_DESKTOP = "桌面快捷鍵：請在桌面的對話框中確認按鍵";
inline constexpr const char* TEXT_CANCELLED =
    "⚠️ 未設定桌面快捷鍵：可用選單的錄音項目，或到系統設定的鍵盤快捷鍵中指定";
inline constexpr const char* TEXT_FAILED = "⚠️ 無法向桌面登記快捷鍵：請用選單的錄音項目";

class GlobalShortcutsListener : public KeyListener {
 public:
  using TextHandler = std::function<void(const std::string&)>;

  explicit GlobalShortcutsListener(PortalBus& bus, const Timing& timing = Timing{});
  ~GlobalShortcutsListener() override;

  // `spec` is proposed as the shortcut's keys where the portal's format can
  // express it; `on_text` receives what the hotkey submenu should show about
  // the binding: the keys the desktop reports, or why it could not be bound.
  void use_desktop_binding(std::string spec, TextHandler on_text) override;

  // Returns at once: the session is made and the shortcut bound on a thread
  // of its own, since the desktop's dialog waits for the user. Each
  // Activated signal then comes to `on_press` as the key
  // Key::DesktopShortcut, and each Deactivated to `on_release`, on the
  // portal bus's thread. When the desktop closes the session or the portal
  // restarts, the shortcut is bound again in a new session (a shortcut the
  // desktop already knows shows no dialog). A second start() does nothing.
  void start(KeyHandler on_press, KeyHandler on_release) override;
  // Closes the session; no handler runs once this has returned.
  void stop() override;

  // For tests: waits until the binding has been answered or has failed,
  // and no new one is due.
  bool wait_until_bound(Seconds limit);

  // The submenu text for a shortcut the desktop describes as `trigger`
  // (empty: no keys assigned yet).
  static std::string bound_text(const std::string& trigger);

 private:
  void run();
  void set_up();
  void bind_again(const char* why);
  void on_shortcut_signal(const QDBusMessage& signal, bool activated);
  void on_shortcuts_changed(const QDBusMessage& signal);
  void report_bound(const QVariant& shortcuts);
  void report_shortcuts(const QVariant& shortcuts);
  void close_session(const QString& session);

  void tell(const std::string& text);

  PortalBus& bus_;
  Timing timing_;
  std::string spec_;     // set before start()
  TextHandler on_text_;  // set before start()

  std::mutex mutex_;  // everything below
  KeyHandler on_press_, on_release_;
  QString session_;
  std::shared_ptr<void> activated_, deactivated_, changed_, closed_, restart_watch_;
  std::thread setup_;
  bool started_ = false, stopped_ = false, settled_ = false, bind_again_ = false;
  bool trigger_reported_ = false;  // ShortcutsChanged told the keys of this session
  std::atomic<bool> lone_modifier_ = false;
  std::condition_variable settled_changed_;
};

}  // namespace orlavo
