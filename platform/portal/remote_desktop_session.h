#pragma once
// A RemoteDesktop portal session with the keyboard device only: what lets
// Orlavo post the paste keystroke on GNOME and KDE, and on GNOME also reach
// the clipboard (the Clipboard portal works inside this session).
//
// Consent: the desktop asks the user once. The session is made with persist
// mode 2 (until revoked), and the restore token the desktop returns is kept
// in the data directory (mode 0600), so later sessions open without a dialog.
// A refusal is remembered until Orlavo restarts: no dialog at every dictation.
//
// Idle: GNOME shows a sharing indicator in the top bar while such a session
// is open, so the session closes after Timing::portal_idle_close without use,
// unless Orlavo owns the clipboard through it (closing would drop what the
// clipboard holds). With the restore token, reopening shows no dialog.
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
    "⚠️ 未允許控制鍵盤：文字已複製，請按 Ctrl+V 貼上（重新啟動 Orlavo 可再次詢問）";

class RemoteDesktopSession {
 public:
  using Notify = std::function<void(const std::string& status_text)>;

  // `token_file` keeps the restore token; `with_clipboard` asks for the
  // Clipboard portal inside the session; `notify` puts a text on the status line.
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

  // Called with the session handle right after each opening, before any use,
  // and with an empty handle when it closes (used by the clipboard).
  void on_open(std::function<void(const QString& session)> handler);

  void close();

  // Whether the user refused keyboard control in this run.
  bool refused() const { return refused_; }

  PortalBus& bus() { return bus_; }

 private:
  QString open_locked();
  void close_locked();
  void idle_loop();
  std::string stored_token() const;

  PortalBus& bus_;
  std::filesystem::path token_file_;
  bool with_clipboard_;
  Notify notify_;
  Timing timing_;

  mutable std::mutex mutex_;  // everything below
  QString session_;
  bool clipboard_enabled_ = false;
  std::atomic<bool> owns_clipboard_ = false;
  std::atomic<bool> refused_ = false;  // read without the lock a dialog wait holds
  bool ending_ = false;
  std::function<void(const QString&)> on_open_;
  std::shared_ptr<void> closed_signal_;
  // Set by the desktop's Closed signal on the bus thread, which must never
  // wait for `mutex_` (held while a dialog is answered on that thread).
  std::shared_ptr<std::atomic<bool>> closed_by_desktop_;
  std::chrono::steady_clock::time_point last_use_;
  std::condition_variable idle_changed_;
  std::thread idle_thread_;
};

}  // namespace orlavo
