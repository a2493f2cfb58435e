#pragma once
// One connection to the desktop portals (org.freedesktop.portal.Desktop on the
// session bus) with a thread of its own on which the portals' signals arrive,
// and the Request/Response pattern that most portal methods follow: the caller
// picks a handle token, listens on the request object that token predicts,
// calls the method and waits for the request's Response signal.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

class QThread;

namespace orlavo {

inline constexpr const char* PORTAL_SERVICE = "org.freedesktop.portal.Desktop";
inline constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";

// The application ID the portals know Orlavo by: the name of its desktop
// file, app.orlavo.Orlavo.desktop (written for the user when not installed).
// The host registry accepts only IDs in reverse-domain form, with a dot.
inline constexpr const char* PORTAL_APP_ID = "app.orlavo.Orlavo";

// A portal's answer through the Response signal.
struct PortalResponse {
  enum Code : uint { success = 0, cancelled = 1, other = 2 };
  uint code = other;
  QVariantMap results;
};

// What became of the portal service.
enum class PortalChange {
  gone,       // its process ended: its sessions and the registration are lost
  restarted,  // a new process took the place of an earlier one
};

// A method that failed, no answer in time, or a bus that is closing.
class PortalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PortalBus {
 public:
  // A connection of its own to the session bus.
  PortalBus();
  // For tests: a connection to the bus at `address`.
  explicit PortalBus(const QString& address);
  ~PortalBus();
  PortalBus(const PortalBus&) = delete;
  PortalBus& operator=(const PortalBus&) = delete;

  QDBusConnection& connection() { return connection_; }

  // Whether the portal object offers `interface`, and its "version" property
  // (0 when it is not offered or the portal service does not answer).
  uint interface_version(const QString& interface, std::chrono::milliseconds limit);
  // Asks, without waiting, which of `interfaces` the portal object offers:
  // `answered` then receives each one's "version" property (0 when it is not
  // offered, or the portal gave no answer within `limit`), once every answer
  // is in, on the thread of `context` through its event loop; never once
  // `context` is gone. The session bus holds the questions while it starts
  // the portal service, which can take a minute or more at login.
  void ask_interface_versions(const QStringList& interfaces, std::chrono::milliseconds limit, QObject* context,
                              std::function<void(const std::map<QString, uint>& versions)> answered);

  // Registers Orlavo with the host portal registry, once per portal process
  // and before any other portal call: xdg-desktop-portal 1.19 and later tell
  // host applications apart by it (GlobalShortcuts needs it on GNOME). The
  // registry refuses an ID without a desktop file, so one is written for the
  // user first when none is installed. A portal without the registry
  // refuses the call, which is fine.
  void register_app(std::chrono::milliseconds limit);

  // Calls `handler` on the bus thread when the portal service that ran
  // goes and again when a new one takes its place (its first start, which
  // the first call may cause, is neither). Stops when the returned handle
  // is released; a handler running then is waited for, unless it is the
  // caller itself.
  std::shared_ptr<void> on_restart(std::function<void(PortalChange)> handler);

  using SignalHandler = std::function<void(const QDBusMessage&)>;
  // Calls `handler` on the bus thread for each signal `interface`.`name` sent
  // by the portal service from `path`. Delivery stops when the returned
  // handle is released; a handler running then is waited for, unless it is
  // the caller itself.
  std::shared_ptr<void> subscribe(const QString& path, const QString& interface, const QString& name,
                                  SignalHandler handler);

  // A plain call on `path` (the portal object by default). Throws
  // PortalError for an error reply or no reply within `limit`.
  QDBusMessage call(const QString& interface, const QString& method, const QVariantList& args,
                    std::chrono::milliseconds limit, const QString& path = PORTAL_PATH);

  // A call whose last argument is its options: adds a fresh "handle_token"
  // to them, listens on the request object it predicts, calls and waits for
  // the Response. `reply_limit` bounds the method's reply, `answer_limit`
  // the Response (a dialog the user answers). Throws PortalError when either
  // passes (the request is then closed) or when abort_waits() is called for
  // its `owner` or for all.
  PortalResponse request(const QString& interface, const QString& method, QVariantList args,
                         QVariantMap options, std::chrono::milliseconds reply_limit,
                         std::chrono::milliseconds answer_limit, const void* owner = nullptr);

  // A token for "handle_token" or "session_handle_token", unique in this process.
  static QString new_token();
  // The object path a token predicts for this connection under `kind`
  // ("request" or "session").
  QString predicted_path(const QString& kind, const QString& token) const;

  // Makes every request() of `owner` waiting now, and every later one,
  // throw; without an owner, every request.
  void abort_waits(const void* owner = nullptr);

 private:
  void start_thread();
  // Relays the signal to `handler` on the bus thread until the returned
  // handle is released; `arguments` must match the signal's first ones.
  std::shared_ptr<void> relay_signal(const QString& service, const QString& path, const QString& interface,
                                     const QString& name, const QStringList& arguments, SignalHandler handler);

  QDBusConnection connection_;
  void portal_owner_changed(const QDBusMessage& signal);

  QThread* thread_ = nullptr;
  std::shared_ptr<void> owner_watch_;
  std::mutex register_mutex_;
  bool registered_ = false;  // with the portal that runs now
  std::mutex restart_mutex_;  // owner_seen_ and restart_handlers_
  bool owner_seen_ = false;   // the portal service had an owner since this connection began
  struct RestartHandler;
  std::vector<std::weak_ptr<RestartHandler>> restart_handlers_;
  struct Pending;
  std::mutex wait_mutex_;  // aborted_, aborted_owners_ and pending_
  bool aborted_ = false;
  std::set<const void*> aborted_owners_;
  std::vector<std::weak_ptr<Pending>> pending_;
};

// The string value of `key` in a results or options map ("" when missing).
QString map_string(const QVariantMap& map, const QString& key);

}  // namespace orlavo
