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

std::chrono::milliseconds ms(Seconds seconds) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(seconds);
}

void log(const std::string& text) { append_debug_log(stamped("RemoteDesktop: " + text + "\n")); }

}  // namespace

RemoteDesktopSession::RemoteDesktopSession(PortalBus& bus, std::filesystem::path token_file, bool with_clipboard,
                                           Notify notify, const Timing& timing)
    : bus_(bus),
      token_file_(std::move(token_file)),
      with_clipboard_(with_clipboard),
      notify_(std::move(notify)),
      timing_(timing),
      idle_thread_([this] { idle_loop(); }) {}

RemoteDesktopSession::~RemoteDesktopSession() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  idle_changed_.notify_all();
  idle_thread_.join();
  close();
}

void RemoteDesktopSession::on_open(std::function<void(const QString&)> handler) {
  std::lock_guard lock(mutex_);
  on_open_ = std::move(handler);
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

QString RemoteDesktopSession::acquire() {
  std::lock_guard lock(mutex_);
  if (!session_.isEmpty() && closed_by_desktop_ && *closed_by_desktop_) {
    log("the desktop closed the session");
    close_locked();
  }
  if (session_.isEmpty()) session_ = open_locked();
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

QString RemoteDesktopSession::open_locked() {
  if (refused_) throw RemoteDesktopRefused("the user refused keyboard control earlier in this run");
  const auto reply_limit = ms(timing_.portal_reply);
  bus_.register_app(reply_limit);
  const std::string token = stored_token();
  if (token.empty()) notify_(STATUS_REMOTE_DESKTOP_CONSENT);

  const PortalResponse created =
      bus_.request(INTERFACE, QStringLiteral("CreateSession"), {},
                   {{QStringLiteral("session_handle_token"), PortalBus::new_token()}}, reply_limit, reply_limit);
  if (created.code != PortalResponse::success)
    throw PortalError("CreateSession answered " + std::to_string(created.code));
  const QString session = map_string(created.results, QStringLiteral("session_handle"));
  const QVariant session_path = QVariant::fromValue(QDBusObjectPath(session));
  auto closed = std::make_shared<std::atomic<bool>>(false);
  closed_signal_ = bus_.subscribe(session, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"),
                                  [closed](const QDBusMessage&) { *closed = true; });
  closed_by_desktop_ = closed;
  session_ = session;  // from here close_locked() ends it on every failure

  try {
    QVariantMap devices{{QStringLiteral("types"), DEVICE_KEYBOARD},
                        {QStringLiteral("persist_mode"), PERSIST_UNTIL_REVOKED}};
    if (!token.empty()) devices.insert(QStringLiteral("restore_token"), QString::fromStdString(token));
    const PortalResponse selected =
        bus_.request(INTERFACE, QStringLiteral("SelectDevices"), {session_path}, devices, reply_limit, reply_limit);
    if (selected.code != PortalResponse::success)
      throw PortalError("SelectDevices answered " + std::to_string(selected.code));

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
    if (started.code != PortalResponse::success || !(granted & DEVICE_KEYBOARD)) {
      refused_ = true;
      notify_(STATUS_REMOTE_DESKTOP_REFUSED);
      throw RemoteDesktopRefused("keyboard control refused (Start answered " + std::to_string(started.code) +
                                 ", devices " + std::to_string(granted) + ")");
    }
    clipboard_enabled_ = clipboard_requested && started.results.value(QStringLiteral("clipboard_enabled")).toBool();

    const std::string next_token = map_string(started.results, QStringLiteral("restore_token")).toStdString();
    if (!next_token.empty() && next_token != token) {
      try {
        write_file_atomically(token_file_, next_token, 0600, false);
      } catch (const std::exception& error) {
        log(std::string("cannot keep the restore token: ") + error.what());
      }
    }
    log("session open, keyboard granted, clipboard " + std::string(clipboard_enabled_ ? "True" : "False"));
    if (on_open_) on_open_(session);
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
  owns_clipboard_ = false;
  closed_signal_.reset();
  const bool already_closed = closed_by_desktop_ && *closed_by_desktop_;
  closed_by_desktop_.reset();
  if (on_open_) on_open_(QString());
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
    if (session_.isEmpty() || owns_clipboard_) {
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
