/*
 * Makes D-Bus calls on the caller's thread and moves matching signals to a separate thread, where
 * relays hand them to handlers. A request() joins the two sides: the caller sleeps on a Pending
 * record until the Response handler or abort_waits() fills it in. relay_signal() underlies both
 * subscribe() and the watch on the portal's bus name; that watch feeds portal_owner_changed(),
 * which clears the registration and then tells the on_restart() handlers. Registration, restart
 * handlers and waiting requests have a mutex of their own each. The destructor wakes the waiting
 * requests before it stops the thread.
 */
#include "platform/portal/portal_bus.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QObject>
#include <QRandomGenerator>
#include <QThread>

#include <atomic>
#include <filesystem>
#include <condition_variable>
#include <optional>

#include "platform/linux/desktop_entry.h"
#include "settings/debug_log.h"

namespace orlavo {

// A handler that can be closed: after close() returns no call of it is
// running (unless on the closing thread itself) and none will start.
template <typename... Arguments>
class ClosableHandler {
 public:
  explicit ClosableHandler(std::function<void(Arguments...)> handler) : handler_(std::move(handler)) {}

  void close() {
    std::lock_guard lock(mutex_);
    handler_ = nullptr;
  }

  // Holds the mutex for the whole handler call, which is what makes close() on another thread wait
  // for it. A std::exception ends here as a log line instead of travelling up into the thread's
  // event loop.
  void deliver(Arguments... arguments) {
    std::lock_guard lock(mutex_);
    if (!handler_) return;
    try {
      handler_(arguments...);
    } catch (const std::exception& error) {
      append_debug_log(stamped(std::string("Portal: signal handler failed: ") + error.what() + "\n"));
    }
  }

 private:
  // Recursive: a handler may end its own subscription.
  std::recursive_mutex mutex_;
  // Empty means closed: deliver() then drops a signal that was still queued when close() ran.
  std::function<void(Arguments...)> handler_;
};

// Carries one subscription's signals to its handler on the bus thread.
class SignalRelay : public QObject {
  Q_OBJECT
 public:
  explicit SignalRelay(PortalBus::SignalHandler handler) : handler_(std::move(handler)) {}
  void close() { handler_.close(); }

 public slots:
  void relay(const QDBusMessage& message) { handler_.deliver(message); }

 private:
  ClosableHandler<const QDBusMessage&> handler_;
};

struct PortalBus::RestartHandler : ClosableHandler<PortalChange> {
  using ClosableHandler::ClosableHandler;
};

// One waiting request, shared by request(), its Response handler and abort_waits(). `mutex` guards
// `response` and `aborted`; `owner` is set before the record enters pending_ and is only compared
// as an address.
struct PortalBus::Pending {
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<PortalResponse> response;
  bool aborted = false;
  const void* owner = nullptr;
};

namespace {

// Qt returns the existing connection when a name is already in use, so two buses under one name
// would not have separate connections. The names run orlavo-portal-1, orlavo-portal-2 and so on.
QString unique_connection_name() {
  static std::atomic<int> counter = 0;
  return QStringLiteral("orlavo-portal-%1").arg(++counter);
}

// Qt takes timeouts as int, so longer limits are cut to 2147483647 ms, about 24.8 days. Without
// the cut, 1000 hours (3600000000 ms) would turn into a negative number in the cast.
int milliseconds(std::chrono::milliseconds limit) {
  return static_cast<int>(std::min<long long>(limit.count(), 0x7fffffff));
}

}  // namespace

PortalBus::PortalBus()
    : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, unique_connection_name())) {
  start_thread();
}

PortalBus::PortalBus(const QString& address)
    : connection_(QDBusConnection::connectToBus(address, unique_connection_name())) {
  start_thread();
}

void PortalBus::start_thread() {
  thread_ = new QThread;
  thread_->setObjectName(QStringLiteral("portal signals"));
  thread_->start();
  const QString bus = QStringLiteral("org.freedesktop.DBus");
  // The first argument of NameOwnerChanged is the bus name concerned, so this match leaves out
  // owner changes of other names.
  owner_watch_ = relay_signal(bus, QStringLiteral("/org/freedesktop/DBus"), bus, QStringLiteral("NameOwnerChanged"),
                              {QString::fromUtf8(PORTAL_SERVICE)},
                              [this](const QDBusMessage& signal) { portal_owner_changed(signal); });
}

std::shared_ptr<void> PortalBus::relay_signal(const QString& service, const QString& path, const QString& interface,
                                              const QString& name, const QStringList& arguments,
                                              SignalHandler handler) {
  auto* relay = new SignalRelay(std::move(handler));
  // Done before connect(), so that no signal is handled on the creating thread.
  relay->moveToThread(thread_);
  connection_.connect(service, path, interface, name, arguments, QString(), relay, SLOT(relay(QDBusMessage)));
  QDBusConnection connection = connection_;
  return std::shared_ptr<void>(relay, [=](void* pointer) mutable {
    auto* relay = static_cast<SignalRelay*>(pointer);
    // Disconnecting stops new deliveries, close() then waits out a running one and silences those
    // still queued, and deleteLater() leaves the deletion to the relay's own thread, where events
    // for it may be pending.
    connection.disconnect(service, path, interface, name, arguments, QString(), relay, SLOT(relay(QDBusMessage)));
    relay->close();
    relay->deleteLater();
  });
}

void PortalBus::portal_owner_changed(const QDBusMessage& signal) {
  const QVariantList arguments = signal.arguments();
  if (arguments.size() < 3 || arguments.at(0).toString() != QString::fromUtf8(PORTAL_SERVICE)) return;
  const bool had_owner = !arguments.at(1).toString().isEmpty(), has_owner = !arguments.at(2).toString().isEmpty();
  std::optional<PortalChange> change;
  std::vector<std::shared_ptr<RestartHandler>> handlers;
  {
    std::lock_guard lock(restart_mutex_);
    // With owners written as old -> new: "" -> ":1.9" on a fresh connection is a first start and
    // sets no change; ":1.9" -> "" is gone; a later "" -> ":1.12" is restarted, because
    // owner_seen_ is set by then. A direct ":1.9" -> ":1.12" is restarted through had_owner, even
    // as the first signal seen.
    if (!has_owner) change = PortalChange::gone;
    else if (had_owner || owner_seen_) change = PortalChange::restarted;
    owner_seen_ = true;
    // Strong copies are taken under the lock and called after it, so a handler may itself call
    // on_restart() without blocking on restart_mutex_.
    for (const auto& weak : restart_handlers_)
      if (auto handler = weak.lock()) handlers.push_back(std::move(handler));
  }
  if (!change) {
    append_debug_log(stamped("Portal: the portal service started\n"));
    return;
  }
  append_debug_log(stamped(*change == PortalChange::gone ? "Portal: the portal service has gone\n"
                                                         : "Portal: the portal service has a new owner (restarted)\n"));
  {
    // Cleared before the handlers run, so that one which calls register_app() really registers
    // again. Taking the lock waits for a registration still in progress.
    std::lock_guard lock(register_mutex_);
    registered_ = false;
  }
  for (const auto& handler : handlers) handler->deliver(*change);
}

std::shared_ptr<void> PortalBus::on_restart(std::function<void(PortalChange)> handler) {
  auto kept = std::make_shared<RestartHandler>(std::move(handler));
  {
    std::lock_guard lock(restart_mutex_);
    // Releasing a handle closes its handler but leaves the weak entry behind; the next
    // registration sweeps such entries out.
    std::erase_if(restart_handlers_, [](const auto& weak) { return weak.expired(); });
    restart_handlers_.push_back(kept);
  }
  // The list keeps the handler only weakly; a delivery in progress holds it
  // until it returns, and close() waits for that delivery.
  return std::shared_ptr<void>(kept.get(), [kept](void*) { kept->close(); });
}

PortalBus::~PortalBus() {
  // Waiting requests are woken first. The owner watch calls into this object, so it is released
  // while the members it uses still exist and its thread still runs; the thread must have finished
  // before it is deleted.
  abort_waits();
  owner_watch_.reset();
  thread_->quit();
  thread_->wait();
  delete thread_;
  QDBusConnection::disconnectFromBus(connection_.name());
}

QString map_string(const QVariantMap& map, const QString& key) {
  return map.value(key).toString();
}

QString PortalBus::new_token() {
  static std::atomic<unsigned> counter = 0;
  // The counter keeps tokens apart within the process. Letters, digits and underscores alone are
  // allowed in an object path element, and the token becomes one in predicted_path().
  return QStringLiteral("orlavo%1_%2").arg(++counter).arg(QRandomGenerator::global()->generate());
}

// For the sender ":1.42", kind "request" and token "orlavo3_77" this gives
// /org/freedesktop/portal/desktop/request/1_42/orlavo3_77.
QString PortalBus::predicted_path(const QString& kind, const QString& token) const {
  // ":1.42" becomes "1_42".
  QString sender = connection_.baseService();
  if (sender.startsWith(u':')) sender.remove(0, 1);
  sender.replace(u'.', u'_');
  return QStringLiteral("%1/%2/%3/%4").arg(PORTAL_PATH, kind, sender, token);
}

// Blocks up to `limit`. An error reply, a timeout, an empty reply and a value that is not a number
// all end as 0, so callers cannot tell them apart.
uint PortalBus::interface_version(const QString& interface, std::chrono::milliseconds limit) {
  try {
    const QDBusMessage reply = call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                    {interface, QStringLiteral("version")}, limit);
    if (reply.arguments().isEmpty()) return 0;
    return qdbus_cast<QDBusVariant>(reply.arguments().first()).variant().toUInt();
  } catch (const PortalError&) {
    return 0;
  }
}

void PortalBus::ask_interface_versions(const QStringList& interfaces, std::chrono::milliseconds limit,
                                       QObject* context,
                                       std::function<void(const std::map<QString, uint>&)> answered) {
  // Every answer arrives on the context's thread, one at a time: no lock.
  struct Answers {
    std::map<QString, uint> versions;
    qsizetype missing;
    std::function<void(const std::map<QString, uint>&)> answered;
  };
  // Shared by the callbacks of all the calls, as they finish after this function has returned.
  // `missing` starts at the number of calls, so a repeated interface is counted as often as it is
  // asked for.
  auto answers = std::make_shared<Answers>(Answers{{}, interfaces.size(), std::move(answered)});
  // Without a session bus a call has no watcher to report it: nothing is
  // offered, as the answers then come too, through the event loop.
  if (interfaces.isEmpty() || !connection_.isConnected()) {
    for (const QString& interface : interfaces) answers->versions[interface] = 0;
    QMetaObject::invokeMethod(context, [answers] { answers->answered(answers->versions); }, Qt::QueuedConnection);
    return;
  }
  for (const QString& interface : interfaces) {
    QDBusMessage message = QDBusMessage::createMethodCall(QString::fromUtf8(PORTAL_SERVICE), QString::fromUtf8(PORTAL_PATH),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
    message.setArguments({interface, QStringLiteral("version")});
    // A watcher of a call that has already ended still reports it, queued.
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(message, milliseconds(limit)), context);
    // The context is both the watcher's parent and the receiver, so destroying it drops the
    // outstanding callbacks. Qt wants parent and child on one thread, so this function has to be
    // called on the context's thread.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [answers, interface](QDBusPendingCallWatcher* finished) {
                       const QDBusPendingReply<QDBusVariant> reply = *finished;
                       answers->versions[interface] = reply.isValid() ? reply.value().variant().toUInt() : 0;
                       finished->deleteLater();
                       // With three interfaces `missing` goes 3, 2, 1, 0, and the answer that
                       // brings it to 0 reports the full map, whatever order the answers came in.
                       if (--answers->missing == 0) answers->answered(answers->versions);
                     });
  }
}

void PortalBus::register_app(std::chrono::milliseconds limit) {
  // Held through the blocking call below, so a second caller returns only after the first attempt
  // has ended, not while the portal still lacks the registration.
  std::lock_guard lock(register_mutex_);
  if (registered_) return;
  registered_ = true;  // a refusal is not asked again at every call
  try {
    const auto executable = running_executable();
    if (const auto written = ensure_desktop_file(PORTAL_APP_ID, executable))
      append_debug_log(stamped("Portal: no desktop file for " + std::string(PORTAL_APP_ID) + " was installed; wrote " +
                               written->string() + " (Exec=" + executable.string() + ")\n"));
  } catch (const std::exception& error) {
    // A failed write does not end the registration: the Register call below is tried all the same.
    append_debug_log(stamped(std::string("Portal: cannot write the desktop file: ") + error.what() + "\n"));
  }
  try {
    call(QStringLiteral("org.freedesktop.host.portal.Registry"), QStringLiteral("Register"),
         {QString::fromUtf8(PORTAL_APP_ID), QVariantMap{}}, limit);
    append_debug_log(stamped(std::string("Portal: registered as ") + PORTAL_APP_ID + "\n"));
  } catch (const PortalError& error) {
    // Portals older than the registry (or a sandbox) tell applications
    // apart without it.
    append_debug_log(stamped(std::string("Portal: the host registry refused ") + PORTAL_APP_ID + ": " +
                             error.what() + "\n"));
  }
}

std::shared_ptr<void> PortalBus::subscribe(const QString& path, const QString& interface, const QString& name,
                                           SignalHandler handler) {
  return relay_signal(QString::fromUtf8(PORTAL_SERVICE), path, interface, name, {}, std::move(handler));
}

// Blocks the calling thread. The reply does not pass through the signal relays, so a handler on
// the bus thread can use this too, as the clipboard's transfer handler does.
QDBusMessage PortalBus::call(const QString& interface, const QString& method, const QVariantList& args,
                             std::chrono::milliseconds limit, const QString& path) {
  QDBusMessage message = QDBusMessage::createMethodCall(QString::fromUtf8(PORTAL_SERVICE), path, interface, method);
  message.setArguments(args);
  const QDBusMessage reply = connection_.call(message, QDBus::Block, milliseconds(limit));
  if (reply.type() != QDBusMessage::ReplyMessage)
    throw PortalError((interface + u'.' + method + QStringLiteral(": ") + reply.errorName() + QStringLiteral(" ") +
                       reply.errorMessage())
                          .toStdString());
  return reply;
}

// Must not run on the bus thread: the Response is delivered there, so a handler waiting here would
// block its own answer until `answer_limit` passes.
PortalResponse PortalBus::request(const QString& interface, const QString& method, QVariantList args,
                                  QVariantMap options, std::chrono::milliseconds reply_limit,
                                  std::chrono::milliseconds answer_limit, const void* owner) {
  auto pending = std::make_shared<Pending>();
  pending->owner = owner;
  {
    std::lock_guard lock(wait_mutex_);
    // Checked and enlisted under one lock: an abort either came earlier and throws here, or comes
    // later and finds the record in pending_.
    if (aborted_ || aborted_owners_.count(owner)) throw PortalError("the portal connection is closing");
    std::erase_if(pending_, [](const auto& weak) { return weak.expired(); });
    pending_.push_back(pending);
  }
  auto on_response = [pending](const QDBusMessage& signal) {
    const QVariantList arguments = signal.arguments();
    PortalResponse response;
    // A malformed Response keeps the default code `other` with no results, and still wakes the
    // waiting caller.
    if (arguments.size() >= 2) {
      response.code = arguments.at(0).toUInt();
      response.results = qdbus_cast<QVariantMap>(arguments.at(1));
    }
    std::lock_guard lock(pending->mutex);
    pending->response = std::move(response);
    pending->answered.notify_all();
  };

  const QString token = new_token();
  QString handle = predicted_path(QStringLiteral("request"), token);
  const QString request_interface = QStringLiteral("org.freedesktop.portal.Request");
  // Subscribed before the call goes out, since the Response may follow the method's reply at once.
  auto subscription = subscribe(handle, request_interface, QStringLiteral("Response"), on_response);
  options.insert(QStringLiteral("handle_token"), token);
  args.append(options);
  const QDBusMessage reply = call(interface, method, args, reply_limit);
  if (!reply.arguments().isEmpty()) {
    const QString returned = qdbus_cast<QDBusObjectPath>(reply.arguments().first()).path();
    // Portals before version 0.9 ignore the token and pick the path themselves.
    if (!returned.isEmpty() && returned != handle) {
      handle = returned;
      // The new subscription exists before the assignment releases the old one, and both fill the
      // same Pending record.
      subscription = subscribe(handle, request_interface, QStringLiteral("Response"), on_response);
    }
  }

  std::unique_lock lock(pending->mutex);
  // The predicate is tested before sleeping, so a Response or abort that arrived during the call
  // above is not missed. `settled` is false only after a timeout.
  const bool settled = pending->answered.wait_for(lock, answer_limit, [&] {
    return pending->response.has_value() || pending->aborted;
  });
  // Looked at before the abort, so an answer that did arrive is returned even when the bus is
  // closing.
  if (pending->response) return *pending->response;
  // The Close call can block for `reply_limit`; with the lock kept, a late Response or
  // abort_waits() would be stuck behind it.
  lock.unlock();
  try {
    call(request_interface, QStringLiteral("Close"), {}, reply_limit, handle);
  } catch (const PortalError&) {
    // The request may already be gone.
  }
  throw PortalError((interface + u'.' + method).toStdString() +
                    (settled ? ": the portal connection is closing" : ": no answer in time"));
}

// The flag or owner stays recorded, which is what makes later requests throw. Locks are taken in
// the order wait_mutex_, then the record's mutex; request() does not hold both at once.
void PortalBus::abort_waits(const void* owner) {
  std::lock_guard lock(wait_mutex_);
  if (owner) aborted_owners_.insert(owner);
  else aborted_ = true;
  for (const auto& weak : pending_) {
    auto pending = weak.lock();
    if (pending && (!owner || pending->owner == owner)) {
      std::lock_guard pending_lock(pending->mutex);
      pending->aborted = true;
      pending->answered.notify_all();
    }
  }
}

}  // namespace orlavo

#include "portal_bus.moc"
