#include "platform/portal/global_shortcuts_listener.h"

#include <QDBusMetaType>
#include <QDBusObjectPath>

#include "hotkey/hotkey_spec.h"
#include "platform/portal/portal_shortcut.h"
#include "platform/portal/shortcut_trigger.h"
#include "settings/debug_log.h"

namespace orlavo {

void register_portal_shortcut_type() {
  static const int registered = [] {
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    return 0;
  }();
  (void)registered;
}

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

void GlobalShortcutsListener::tell(const std::string& text) {
  if (on_text_) on_text_(text);
}

GlobalShortcutsListener::~GlobalShortcutsListener() {
  stop();
  if (setup_.joinable()) setup_.join();
}

void GlobalShortcutsListener::start(KeyHandler on_press, KeyHandler on_release) {
  std::lock_guard lock(mutex_);
  if (started_) return;
  started_ = true;
  on_press_ = std::move(on_press);
  on_release_ = std::move(on_release);
  const QString path = QString::fromUtf8(PORTAL_PATH);
  activated_ = bus_.subscribe(path, INTERFACE, QStringLiteral("Activated"),
                              [this](const QDBusMessage& signal) { on_shortcut_signal(signal, true); });
  deactivated_ = bus_.subscribe(path, INTERFACE, QStringLiteral("Deactivated"),
                                [this](const QDBusMessage& signal) { on_shortcut_signal(signal, false); });
  changed_ = bus_.subscribe(path, INTERFACE, QStringLiteral("ShortcutsChanged"),
                            [this](const QDBusMessage& signal) { on_shortcuts_changed(signal); });
  setup_ = std::thread([this] { set_up(); });
}

void GlobalShortcutsListener::set_up() {
  const auto reply_limit = ms(timing_.portal_reply);
  const auto answer_limit = ms(timing_.portal_dialog);
  try {
    bus_.register_app(reply_limit);
    const PortalResponse created =
        bus_.request(INTERFACE, QStringLiteral("CreateSession"), {},
                     {{QStringLiteral("session_handle_token"), PortalBus::new_token()}}, reply_limit, reply_limit,
                     this);
    if (created.code != PortalResponse::success)
      throw PortalError("CreateSession answered " + std::to_string(created.code));
    const QString session = map_string(created.results, QStringLiteral("session_handle"));
    bool stopped = false;
    {
      std::lock_guard lock(mutex_);
      session_ = session;
      stopped = stopped_;
    }
    if (stopped) {  // stop() came before there was a session to close
      close_session(session);
      throw PortalError("stopped while the session was made");
    }
    log("session " + session.toStdString());

    const Binding binding = parse_hotkey(spec_);
    lone_modifier_ = is_lone_modifier(binding);
    QVariantMap properties{{QStringLiteral("description"), QString::fromUtf8(PORTAL_SHORTCUT_DESCRIPTION)}};
    if (const auto trigger = portal_trigger(binding))
      properties.insert(QStringLiteral("preferred_trigger"), QString::fromStdString(*trigger));
    tell(is_lone_modifier(binding) ? TEXT_LONE_MODIFIER : TEXT_ASK_DESKTOP);
    const QList<PortalShortcut> shortcuts{{QString::fromUtf8(PORTAL_SHORTCUT_ID), properties}};
    const PortalResponse bound =
        bus_.request(INTERFACE, QStringLiteral("BindShortcuts"),
                     {QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(shortcuts), QString()}, {},
                     reply_limit, answer_limit, this);
    if (bound.code == PortalResponse::success) {
      report_shortcuts(bound.results.value(QStringLiteral("shortcuts")));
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
  {
    std::lock_guard lock(mutex_);
    settled_ = true;
  }
  settled_changed_.notify_all();
}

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
  if (arguments.size() < 2) return;
  KeyHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || qdbus_cast<QDBusObjectPath>(arguments.at(0)).path() != session_) return;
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
  }
  report_shortcuts(arguments.at(1));
}

void GlobalShortcutsListener::stop() {
  QString session;
  std::shared_ptr<void> activated, deactivated, changed;
  {
    std::lock_guard lock(mutex_);
    if (!started_ || stopped_) return;
    stopped_ = true;
    session = session_;
    activated = std::move(activated_);
    deactivated = std::move(deactivated_);
    changed = std::move(changed_);
  }
  // Releasing the subscriptions waits for a handler that is running now.
  activated.reset();
  deactivated.reset();
  changed.reset();
  bus_.abort_waits(this);  // a dialog still open is left to the desktop
  if (!session.isEmpty()) close_session(session);
}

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
  return settled_changed_.wait_for(lock, limit, [&] { return settled_; });
}

}  // namespace orlavo
