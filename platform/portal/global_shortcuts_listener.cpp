/*
 * Binds one shortcut through the desktop portal and turns its signals into key presses and
 * releases. start() subscribes to the signals and launches a setup thread; run() there calls
 * set_up() to create a session and bind, then sleeps until bind_again() or stop() wakes it.
 * Signals arrive on the bus thread and count only if they carry the current session_. mutex_
 * guards the state both threads share, and it is let go before subscriptions are released, because
 * releasing one waits for a handler that may want the same lock.
 */
#include "platform/portal/global_shortcuts_listener.h"

#include <QDBusMetaType>
#include <QDBusObjectPath>

#include <algorithm>

#include "hotkey/hotkey_spec.h"
#include "platform/portal/portal_shortcut.h"
#include "platform/portal/shortcut_trigger.h"
#include "settings/debug_log.h"

namespace orlavo {

// Qt can only marshal a custom type over D-Bus once it is registered. The static makes repeated
// calls cheap, so both the constructor and shortcuts_from() call this without depending on each
// other.
void register_portal_shortcut_type() {
  static const int registered = [] {
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    return 0;
  }();
  (void)registered;
}

// The structure markers make the id and its properties one D-Bus struct, as the portal expects for
// each list element. The reading operator below must take the fields in the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
  argument.beginStructure();
  argument << shortcut.id << shortcut.properties;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
  argument.beginStructure();
  argument >> shortcut.id >> shortcut.properties;
  argument.endStructure();
  return argument;
}

// Accepts two forms: a QVariant that already holds the list, and one from the bus, where Qt leaves
// a nested type undecoded as a QDBusArgument until it is cast.
QList<PortalShortcut> shortcuts_from(const QVariant& value) {
  register_portal_shortcut_type();
  if (value.canConvert<QList<PortalShortcut>>() && !value.canConvert<QDBusArgument>())
    return value.value<QList<PortalShortcut>>();
  return qdbus_cast<QList<PortalShortcut>>(value.value<QDBusArgument>());
}

namespace {

constexpr const char* INTERFACE = "org.freedesktop.portal.GlobalShortcuts";


std::chrono::milliseconds ms(Seconds seconds) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(seconds);
}

void log(const std::string& text) { append_debug_log(stamped("GlobalShortcuts: " + text + "\n")); }

}  // namespace

std::string GlobalShortcutsListener::bound_text(const std::string& trigger) {
  if (trigger.empty()) return "桌面快捷鍵：尚未指定按鍵（請到系統設定的鍵盤快捷鍵中指定）";
  return "桌面快捷鍵：" + trigger;
}

GlobalShortcutsListener::GlobalShortcutsListener(PortalBus& bus, const Timing& timing) : bus_(bus), timing_(timing) {
  register_portal_shortcut_type();
}

void GlobalShortcutsListener::use_desktop_binding(std::string spec, TextHandler on_text) {
  std::lock_guard lock(mutex_);
  spec_ = std::move(spec);
  on_text_ = std::move(on_text);
}

// Reads on_text_ without the lock, which holds only while use_desktop_binding() is not called
// after start(). The handler may run on the setup thread or, after ShortcutsChanged, on the bus
// thread.
void GlobalShortcutsListener::tell(const std::string& text) {
  if (on_text_) on_text_(text);
}

GlobalShortcutsListener::~GlobalShortcutsListener() {
  stop();
  // stop() wakes the setup thread but does not join it. closed_ is swapped by that thread without
  // the lock, so it may be released here only after the join.
  if (setup_.joinable()) setup_.join();
  closed_.reset();
}

void GlobalShortcutsListener::start(KeyHandler on_press, KeyHandler on_release) {
  std::lock_guard lock(mutex_);
  // started_ is not cleared by stop(), so a listener can be started once in its life.
  if (started_) return;
  started_ = true;
  on_press_ = std::move(on_press);
  on_release_ = std::move(on_release);
  const QString path = QString::fromUtf8(PORTAL_PATH);
  // Subscribed before the setup thread exists, so that signals sent during the first bind, before
  // its reply, are not missed.
  activated_ = bus_.subscribe(path, INTERFACE, QStringLiteral("Activated"),
                              [this](const QDBusMessage& signal) { on_shortcut_signal(signal, true); });
  deactivated_ = bus_.subscribe(path, INTERFACE, QStringLiteral("Deactivated"),
                                [this](const QDBusMessage& signal) { on_shortcut_signal(signal, false); });
  changed_ = bus_.subscribe(path, INTERFACE, QStringLiteral("ShortcutsChanged"),
                            [this](const QDBusMessage& signal) { on_shortcuts_changed(signal); });
  // Once a new portal runs: binding while none does would fail.
  restart_watch_ = bus_.on_restart([this](PortalChange change) {
    if (change == PortalChange::restarted) bind_again("the portal restarted");
  });
  setup_ = std::thread([this] { run(); });
}

// Binds, then binds again whenever the session is lost, until stop().
void GlobalShortcutsListener::run() {
  for (;;) {
    set_up();
    std::unique_lock lock(mutex_);
    settled_ = true;
    settled_changed_.notify_all();
    // The flags are checked before sleeping, so a bind_again() that came while set_up() was still
    // running leads straight to another round. The lock ends with each round, leaving set_up() to
    // run without it.
    settled_changed_.wait(lock, [&] { return stopped_ || bind_again_; });
    if (stopped_) return;
    bind_again_ = false;
    settled_ = false;
  }
}

// On the bus thread: takes the lock only briefly.
void GlobalShortcutsListener::bind_again(const char* why) {
  {
    std::lock_guard lock(mutex_);
    // Several causes make one new bind: if the portal restarts and the session is also reported
    // closed before run() takes the request, the second call returns here.
    if (stopped_ || bind_again_) return;
    bind_again_ = true;
    // Late signals from the lost session no longer match and are ignored.
    session_.clear();
  }
  log(std::string(why) + ": binding again");
  settled_changed_.notify_all();
}

void GlobalShortcutsListener::set_up() {
  const auto reply_limit = ms(timing_.portal_reply);
  const auto answer_limit = ms(timing_.portal_dialog);
  try {
    // run() also comes here after a portal restart, so the registration is repeated for every new
    // session.
    bus_.register_app(reply_limit);
    // `this` is the key by which abort_waits() in stop() finds the requests of this listener.
    const PortalResponse created =
        bus_.request(INTERFACE, QStringLiteral("CreateSession"), {},
                     {{QStringLiteral("session_handle_token"), PortalBus::new_token()}}, reply_limit, reply_limit,
                     this);
    if (created.code != PortalResponse::success)
      throw PortalError("CreateSession answered " + std::to_string(created.code));
    const QString session = map_string(created.results, QStringLiteral("session_handle"));
    auto closed = bus_.subscribe(session, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"),
                                 [this](const QDBusMessage&) { bind_again("the desktop closed the session"); });
    bool stopped = false;
    {
      // session_ has to be set before BindShortcuts is sent, since ShortcutsChanged can arrive
      // ahead of the bind's reply and is checked against it. Reading stopped_ under the same lock
      // settles who closes the session: either stop() finds it in session_, or this code sees the
      // stop and closes it below.
      std::lock_guard lock(mutex_);
      session_ = session;
      trigger_reported_ = false;
      stopped = stopped_;
    }
    // The previous session's subscription ends outside the lock: ending it
    // waits for its handler, which takes the lock.
    std::swap(closed, closed_);
    closed.reset();
    if (stopped) {  // stop() came before there was a session to close
      close_session(session);
      throw PortalError("stopped while the session was made");
    }
    log("session " + session.toStdString());

    // A spec that cannot be parsed throws and ends in the handler below as TEXT_FAILED.
    // lone_modifier_ is set before the bind because ShortcutsChanged may need it on the bus
    // thread.
    const Binding binding = parse_hotkey(spec_);
    lone_modifier_ = is_lone_modifier(binding);
    QVariantMap properties{{QStringLiteral("description"), QString::fromUtf8(PORTAL_SHORTCUT_DESCRIPTION)}};
    if (const auto trigger = portal_trigger(binding))
      properties.insert(QStringLiteral("preferred_trigger"), QString::fromStdString(*trigger));
    // Told before the request, which blocks this thread for as long as the desktop's dialog is
    // open.
    tell(is_lone_modifier(binding) ? TEXT_LONE_MODIFIER : TEXT_ASK_DESKTOP);
    const QList<PortalShortcut> shortcuts{{QString::fromUtf8(PORTAL_SHORTCUT_ID), properties}};
    // The two limits differ here: the portal must accept the call within reply_limit, but the user
    // has until answer_limit to deal with the dialog.
    const PortalResponse bound =
        bus_.request(INTERFACE, QStringLiteral("BindShortcuts"),
                     {QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(shortcuts), QString()}, {},
                     reply_limit, answer_limit, this);
    if (bound.code == PortalResponse::success) {
      report_bound(bound.results.value(QStringLiteral("shortcuts")));
    } else {
      log("BindShortcuts answered " + std::to_string(bound.code));
      tell(TEXT_CANCELLED);
    }
  } catch (const std::exception& error) {
    bool stopped = false;
    {
      std::lock_guard lock(mutex_);
      stopped = stopped_;
    }
    if (!stopped) {
      log(std::string("cannot bind the shortcut: ") + error.what());
      tell(TEXT_FAILED);
    }
  }
}

// Chooses between the bind's reply and an earlier ShortcutsChanged. If the reply lists the
// shortcut, the reply is reported. If it does not, the keys already told stand, and with none told
// yet the empty list is reported as no keys assigned.
void GlobalShortcutsListener::report_bound(const QVariant& value) {
  const QList<PortalShortcut> shortcuts = shortcuts_from(value);
  const bool listed = std::any_of(shortcuts.begin(), shortcuts.end(), [](const PortalShortcut& shortcut) {
    return shortcut.id == QString::fromUtf8(PORTAL_SHORTCUT_ID);
  });
  bool reported = false;
  {
    std::lock_guard lock(mutex_);
    reported = trigger_reported_;
  }
  // KDE answers its first bind with an empty list, after ShortcutsChanged
  // has told the keys: those keys stand.
  if (!listed && reported) {
    log("the bind listed no shortcut; keeping the keys ShortcutsChanged reported");
    return;
  }
  report_shortcuts(value);
}

// Only the first entry with our id counts. A trigger "Ctrl+Space" is shown through bound_text()
// even if a lone modifier was asked for; an empty trigger or a missing entry shows
// TEXT_LONE_MODIFIER in that case, and otherwise the hint to assign keys.
void GlobalShortcutsListener::report_shortcuts(const QVariant& value) {
  for (const PortalShortcut& shortcut : shortcuts_from(value)) {
    if (shortcut.id != QString::fromUtf8(PORTAL_SHORTCUT_ID)) continue;
    const std::string trigger = map_string(shortcut.properties, QStringLiteral("trigger_description")).toStdString();
    log("bound to \"" + trigger + "\"");
    // With no keys assigned, the advice about a lone modifier still holds.
    tell(trigger.empty() && lone_modifier_ ? TEXT_LONE_MODIFIER : bound_text(trigger));
    return;
  }
  tell(lone_modifier_ ? TEXT_LONE_MODIFIER : bound_text(""));
}

void GlobalShortcutsListener::on_shortcut_signal(const QDBusMessage& signal, bool activated) {
  const QVariantList arguments = signal.arguments();
  // The first two arguments are the session handle and the shortcut id; a shorter message is
  // ignored, as at() on a missing one would be out of range.
  if (arguments.size() < 2) return;
  KeyHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || qdbus_cast<QDBusObjectPath>(arguments.at(0)).path() != session_) return;
    // Copied under the lock and called after it is released, so a slow handler does not hold up
    // the setup thread or stop(). An empty handler is skipped below, since calling it would throw.
    handler = activated ? on_press_ : on_release_;
  }
  if (arguments.at(1).toString() != QString::fromUtf8(PORTAL_SHORTCUT_ID) || !handler) return;
  handler(NamedKey{Key::DesktopShortcut});
}

void GlobalShortcutsListener::on_shortcuts_changed(const QDBusMessage& signal) {
  const QVariantList arguments = signal.arguments();
  if (arguments.size() < 2) return;
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || qdbus_cast<QDBusObjectPath>(arguments.at(0)).path() != session_) return;
    // Noted before reporting, so report_bound() on the setup thread does not overwrite these keys
    // with an empty reply.
    trigger_reported_ = true;
  }
  report_shortcuts(arguments.at(1));
}

void GlobalShortcutsListener::stop() {
  QString session;
  std::shared_ptr<void> activated, deactivated, changed, restart_watch;
  {
    std::lock_guard lock(mutex_);
    if (!started_ || stopped_) return;
    // Set before the subscriptions go, so a handler that gets the lock from now on returns without
    // calling anyone.
    stopped_ = true;
    session = session_;
    // Moved out under the lock and released after it: a handler waiting for mutex_ could never
    // finish if its subscription were released while the lock is held here.
    activated = std::move(activated_);
    deactivated = std::move(deactivated_);
    changed = std::move(changed_);
    restart_watch = std::move(restart_watch_);
  }
  settled_changed_.notify_all();
  // Releasing the subscriptions waits for a handler that is running now.
  activated.reset();
  deactivated.reset();
  changed.reset();
  restart_watch.reset();
  bus_.abort_waits(this);  // a dialog still open is left to the desktop
  // The session is empty when none was made yet or bind_again() has cleared it. One created after
  // this point is closed by set_up(), which sees stopped_.
  if (!session.isEmpty()) close_session(session);
}

// A PortalError is only logged, so stop() still completes when the portal has gone or no longer
// knows the session.
void GlobalShortcutsListener::close_session(const QString& session) {
  try {
    bus_.call(QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close"), {}, ms(timing_.portal_reply),
              session);
  } catch (const PortalError& error) {
    log(std::string("cannot close the session: ") + error.what());
  }
}

bool GlobalShortcutsListener::wait_until_bound(Seconds limit) {
  std::unique_lock lock(mutex_);
  // settled_ stays true between a bind_again() and the moment run() wakes to clear it, hence the
  // second condition. Returns false when the limit passes first.
  return settled_changed_.wait_for(lock, limit, [&] { return settled_ && !bind_again_; });
}

}  // namespace orlavo
