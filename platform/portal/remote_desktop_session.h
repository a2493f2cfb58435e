#pragma once
// A RemoteDesktop portal session with the keyboard device only: what lets
// Orlavo post the paste keystroke on GNOME and KDE, and on GNOME also reach
// the clipboard (the Clipboard portal works inside this session).
//
// Consent: the desktop asks the user. The session is made with persist mode
// 2 (until revoked), and the restore token the desktop returns is kept in the
// data directory (mode 0600), so later sessions open without a dialog. A
// token the portal rejects is deleted and the session asked for afresh.
// A refusal (the user cancelled the dialog) is kept until the user asks
// again from the menu: no dialog at every dictation. Other failures (no
// answer, a portal error) are not refusals: the next paste tries again.
//
// Idle: GNOME shows a sharing indicator in the top bar while such a session
// is open, so the session closes after an idle time, unless Orlavo owns the
// clipboard through it (closing would drop what the clipboard holds: GNOME
// keeps no clipboard of its own). Reopening with the restore token shows no
// dialog. Without a token (xdg-desktop-portal before 1.17 passes none on,
// and KDE gives one only when its dialog's "remember" is ticked) every
// reopening would ask again, so the session then stays open until Orlavo
// quits: one dialog per login.
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/portal/portal_bus.h"
#include "settings/timing.h"

namespace orlavo {

// The user refused (or closed) the consent dialog, or the desktop gave no keyboard.
class RemoteDesktopRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Status-line texts of the session.
inline constexpr const char* STATUS_REMOTE_DESKTOP_CONSENT =
    "⌨️ 請在桌面的對話框中允許 Orlavo 控制鍵盤，以便貼上文字（只需允許一次）";
inline constexpr const char* STATUS_REMOTE_DESKTOP_REFUSED =
    "⚠️ 未允許控制鍵盤：文字已複製，請按 Ctrl+V 貼上（可從選單的「再次詢問鍵盤控制」重新允許）";
inline constexpr const char* STATUS_REMOTE_DESKTOP_KEPT_OPEN =
    "⌨️ 桌面沒有提供記住允許的方式：遠端控制會保持開啟到 Orlavo 結束，以免每次聽寫都再詢問";
// The start of the status line after a paste the portal failed; the reason follows.
inline constexpr const char* STATUS_PASTE_FAILED = "無法自動貼上：";
inline constexpr const char* STATUS_PASTE_FAILED_END = "；文字已複製，請按 Ctrl+V";

class RemoteDesktopSession {
 public:
  using Notify = std::function<void(const std::string& status_text)>;

  // `token_file` keeps the restore token; `with_clipboard` asks for the
  // Clipboard portal inside the session; `notify` puts a text on the status
  // line. `timing.portal_idle_close` is the idle time.
  RemoteDesktopSession(PortalBus& bus, std::filesystem::path token_file, bool with_clipboard, Notify notify,
                       const Timing& timing = Timing{});
  ~RemoteDesktopSession();
  RemoteDesktopSession(const RemoteDesktopSession&) = delete;
  RemoteDesktopSession& operator=(const RemoteDesktopSession&) = delete;

  // The open session's handle, opening the session first when needed (the
  // consent dialog may show, and this waits for the user). Restarts the idle
  // time. Throws RemoteDesktopRefused on a refusal, now or earlier in this
  // run, and PortalError when the portal fails.
  QString acquire();

  // Whether the open session has the clipboard (false when closed).
  bool clipboard_enabled() const;

  // Whether Orlavo owns the clipboard through the session: keeps it open.
  // Safe on the bus thread (takes no lock).
  void set_owns_clipboard(bool owns);

  // Called with the handle of a session being opened, after CreateSession
  // and before Start (so nothing the desktop sends once it starts is
  // missed), and with an empty handle when it closes or fails to open.
  void on_session(std::function<void(const QString& session)> handler);

  void close();

  // Whether the user refused keyboard control (until ask_again()).
  bool refused() const { return refused_; }
  // Forgets a refusal: the next paste shows the consent dialog again.
  void ask_again();

  // Records a failure of the keystroke in the open session (empty: it worked).
  void note_failure(const std::string& reason);
  // The status line after a paste: why the text waits on the clipboard, or
  // empty when the last use of the session went through.
  std::string paste_problem() const;

  PortalBus& bus() { return bus_; }

 private:
  QString open_locked();
  QString open_once(const std::string& token);
  void close_locked();
  void idle_loop();
  std::string stored_token() const;
  void forget_token();

  PortalBus& bus_;
  std::filesystem::path token_file_;
  bool with_clipboard_;
  Notify notify_;
  Timing timing_;

  mutable std::mutex mutex_;  // everything below
  QString session_;
  bool clipboard_enabled_ = false;
  bool keep_open_ = false;  // no restore token: closing would mean a dialog at the next paste
  bool told_kept_open_ = false;
  std::atomic<bool> owns_clipboard_ = false;
  std::atomic<bool> refused_ = false;  // read without the lock a dialog wait holds
  std::string failure_;                // why the last use failed, for the status line
  std::chrono::steady_clock::time_point failed_at_;
  bool ending_ = false;
  std::function<void(const QString&)> on_session_;
  std::shared_ptr<void> closed_signal_, restart_watch_;
  // Set by the desktop's Closed signal or the portal's end on the bus
  // thread, which must never wait for `mutex_` (held while a dialog is
  // answered on that thread).
  std::atomic<bool> gone_ = false;
  std::chrono::steady_clock::time_point last_use_;
  std::condition_variable idle_changed_;
  std::thread idle_thread_;
};

}  // namespace orlavo
