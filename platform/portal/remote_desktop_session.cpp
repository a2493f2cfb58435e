#include "platform/portal/remote_desktop_session.h"

#include <QDBusObjectPath>

#include "base/atomic_file.h"
#include "base/unicode.h"
#include "settings/debug_log.h"

namespace orlavo {
namespace {

constexpr const char* INTERFACE = "org.freedesktop.portal.RemoteDesktop";
constexpr uint DEVICE_KEYBOARD = 1;
constexpr uint PERSIST_UNTIL_REVOKED = 2;

// The portal turned the stored restore token down (xdg-desktop-portal
// checks its form and fails SelectDevices for one it does not accept).
class TokenRejected : public PortalError {
 public:
  using PortalError::PortalError;
};

std::chrono::milliseconds ms(Seconds seconds) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(seconds);
}

void log(const std::string& text) { append_debug_log(stamped("RemoteDesktop: " + text + "\n")); }

// What the user reads of a portal failure.
std::string failure_reason(const std::string& error) {
  const bool silent = error.find("no answer in time") != std::string::npos ||
                      error.find("NoReply") != std::string::npos || error.find("Timeout") != std::string::npos;
  return silent ? "桌面的遠端控制入口沒有回應" : "桌面的遠端控制入口回報錯誤";
}

}  // namespace

RemoteDesktopSession::RemoteDesktopSession(PortalBus& bus, std::filesystem::path token_file, bool with_clipboard,
                                           Notify notify, const Timing& timing)
    : bus_(bus),
      token_file_(std::move(token_file)),
      with_clipboard_(with_clipboard),
      notify_(std::move(notify)),
      timing_(timing),
      idle_thread_([this] { idle_loop(); }) {
  // The sessions of a portal end with its process.
  restart_watch_ = bus_.on_restart([this](PortalChange) { gone_ = true; });
}

RemoteDesktopSession::~RemoteDesktopSession() {
  restart_watch_.reset();
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  idle_changed_.notify_all();
  idle_thread_.join();
  close();
}

void RemoteDesktopSession::on_session(std::function<void(const QString&)> handler) {
  std::lock_guard lock(mutex_);
  on_session_ = std::move(handler);
}

bool RemoteDesktopSession::clipboard_enabled() const {
  std::lock_guard lock(mutex_);
  return !session_.isEmpty() && clipboard_enabled_;
}

void RemoteDesktopSession::set_owns_clipboard(bool owns) {
  // The idle loop looks again at least once per idle time, so no wake-up
  // (which would need the lock) is sent.
  owns_clipboard_ = owns;
}

void RemoteDesktopSession::ask_again() {
  std::lock_guard lock(mutex_);
  refused_ = false;
  failure_.clear();
  log("the user asks for keyboard control again");
}

void RemoteDesktopSession::note_failure(const std::string& reason) {
  std::lock_guard lock(mutex_);
  failure_ = reason.empty() ? std::string() : failure_reason(reason);
  if (failure_.empty()) return;
  // A session whose keystrokes fail is of no further use.
  failed_at_ = std::chrono::steady_clock::now();
  close_locked();
}

std::string RemoteDesktopSession::paste_problem() const {
  if (refused_) return STATUS_REMOTE_DESKTOP_REFUSED;
  std::lock_guard lock(mutex_);
  if (failure_.empty()) return {};
  return std::string(STATUS_PASTE_FAILED) + failure_ + STATUS_PASTE_FAILED_END;
}

QString RemoteDesktopSession::acquire() {
  std::lock_guard lock(mutex_);
  if (!session_.isEmpty() && gone_) {
    log("the desktop closed the session (or the portal restarted); opening a new one");
    close_locked();
  }
  if (session_.isEmpty()) {
    try {
      session_ = open_locked();
    } catch (const PortalError& error) {
      failure_ = failure_reason(error.what());
      failed_at_ = std::chrono::steady_clock::now();
      throw;
    }
  }
  failure_.clear();
  last_use_ = std::chrono::steady_clock::now();
  idle_changed_.notify_all();
  return session_;
}

std::string RemoteDesktopSession::stored_token() const {
  try {
    return strip_white_space(read_whole_file(token_file_));
  } catch (const std::exception&) {
    return {};  // none yet, or unreadable: the desktop asks again
  }
}

void RemoteDesktopSession::forget_token() {
  std::error_code error;
  std::filesystem::remove(token_file_, error);
  if (error) log("cannot delete the rejected restore token: " + error.message());
}

QString RemoteDesktopSession::open_locked() {
  if (refused_) throw RemoteDesktopRefused("the user refused keyboard control earlier in this run");
  // A failure the moment before (the fallback of the same paste asking
  // again) is not asked again at once: that would be a second wait.
  if (!failure_.empty() && std::chrono::steady_clock::now() < failed_at_ + ms(timing_.portal_retry_after))
    throw PortalError("the session failed to open moments ago");
  bus_.register_app(ms(timing_.portal_reply));
  const std::string token = stored_token();
  try {
    return open_once(token);
  } catch (const TokenRejected& error) {
    log(std::string("the portal rejected the stored restore token, deleting it: ") + error.what());
    forget_token();
    return open_once({});
  }
}

QString RemoteDesktopSession::open_once(const std::string& token) {
  const auto reply_limit = ms(timing_.portal_reply);
  if (token.empty()) notify_(STATUS_REMOTE_DESKTOP_CONSENT);
  gone_ = false;

  const PortalResponse created =
      bus_.request(INTERFACE, QStringLiteral("CreateSession"), {},
                   {{QStringLiteral("session_handle_token"), PortalBus::new_token()}}, reply_limit, reply_limit);
  if (created.code != PortalResponse::success)
    throw PortalError("CreateSession answered " + std::to_string(created.code));
  const QString session = map_string(created.results, QStringLiteral("session_handle"));
  const QVariant session_path = QVariant::fromValue(QDBusObjectPath(session));
  closed_signal_ = bus_.subscribe(session, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"),
                                  [this](const QDBusMessage&) { gone_ = true; });
  session_ = session;  // from here close_locked() ends it on every failure
  if (on_session_) on_session_(session);

  try {
    QVariantMap devices{{QStringLiteral("types"), DEVICE_KEYBOARD},
                        {QStringLiteral("persist_mode"), PERSIST_UNTIL_REVOKED}};
    if (!token.empty()) devices.insert(QStringLiteral("restore_token"), QString::fromStdString(token));
    PortalResponse selected;
    try {
      selected =
          bus_.request(INTERFACE, QStringLiteral("SelectDevices"), {session_path}, devices, reply_limit, reply_limit);
    } catch (const PortalError& error) {
      if (!token.empty() && failure_reason(error.what()) != failure_reason("no answer in time"))
        throw TokenRejected(error.what());
      throw;
    }
    if (selected.code != PortalResponse::success) {
      const std::string why = "SelectDevices answered " + std::to_string(selected.code);
      if (!token.empty()) throw TokenRejected(why);
      throw PortalError(why);
    }

    // The clipboard must be asked for before the session starts.
    bool clipboard_requested = false;
    if (with_clipboard_ && bus_.interface_version(QStringLiteral("org.freedesktop.portal.Clipboard"), reply_limit) > 0) {
      bus_.call(QStringLiteral("org.freedesktop.portal.Clipboard"), QStringLiteral("RequestClipboard"),
                {session_path, QVariantMap{}}, reply_limit);
      clipboard_requested = true;
    }

    const PortalResponse started = bus_.request(INTERFACE, QStringLiteral("Start"), {session_path, QString()}, {},
                                                reply_limit, ms(timing_.portal_dialog));
    const uint granted = started.results.value(QStringLiteral("devices")).toUInt();
    // Only 1 is the user's "no"; 2 is the portal failing, which the next
    // paste tries again.
    if (started.code == PortalResponse::cancelled ||
        (started.code == PortalResponse::success && !(granted & DEVICE_KEYBOARD))) {
      refused_ = true;
      notify_(STATUS_REMOTE_DESKTOP_REFUSED);
      throw RemoteDesktopRefused("keyboard control refused (Start answered " + std::to_string(started.code) +
                                 ", devices " + std::to_string(granted) + ")");
    }
    if (started.code != PortalResponse::success)
      throw PortalError("Start answered " + std::to_string(started.code));
    clipboard_enabled_ = clipboard_requested && started.results.value(QStringLiteral("clipboard_enabled")).toBool();

    const std::string next_token = map_string(started.results, QStringLiteral("restore_token")).toStdString();
    if (!next_token.empty() && next_token != token) {
      try {
        write_file_atomically(token_file_, next_token, 0600, false);
      } catch (const std::exception& error) {
        log(std::string("cannot keep the restore token: ") + error.what());
      }
    }
    keep_open_ = next_token.empty();
    log("session open, keyboard granted, clipboard " + std::string(clipboard_enabled_ ? "True" : "False") +
        (keep_open_ ? ", no restore token: kept open until Orlavo quits" : ""));
    if (keep_open_ && !told_kept_open_) {
      told_kept_open_ = true;
      notify_(STATUS_REMOTE_DESKTOP_KEPT_OPEN);
    }
  } catch (...) {
    close_locked();
    throw;
  }
  return session;
}

void RemoteDesktopSession::close() {
  std::lock_guard lock(mutex_);
  close_locked();
}

void RemoteDesktopSession::close_locked() {
  if (session_.isEmpty()) return;
  const QString session = session_;
  session_.clear();
  clipboard_enabled_ = false;
  keep_open_ = false;
  owns_clipboard_ = false;
  closed_signal_.reset();
  const bool already_closed = gone_.exchange(false);
  if (on_session_) on_session_(QString());
  if (already_closed) return;
  try {
    bus_.call(QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close"), {}, ms(timing_.portal_reply),
              session);
  } catch (const PortalError& error) {
    log(std::string("cannot close the session: ") + error.what());
  }
}

void RemoteDesktopSession::idle_loop() {
  const auto idle = std::chrono::duration_cast<std::chrono::steady_clock::duration>(timing_.portal_idle_close);
  std::unique_lock lock(mutex_);
  while (!ending_) {
    const auto now = std::chrono::steady_clock::now();
    if (session_.isEmpty() || owns_clipboard_ || keep_open_) {
      idle_changed_.wait_for(lock, idle);
    } else if (now >= last_use_ + idle) {
      log("closing the idle session");
      close_locked();
    } else {
      idle_changed_.wait_until(lock, last_use_ + idle);
    }
  }
}

}  // namespace orlavo
