#pragma once
// One shortcut as the GlobalShortcuts portal sends and receives it: an ID
// with its properties, D-Bus type (sa{sv}).
#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace orlavo {

struct PortalShortcut {
  QString id;
  QVariantMap properties;
};

// Makes QList<PortalShortcut> known to Qt D-Bus as a(sa{sv}); call before use.
void register_portal_shortcut_type();

// The shortcuts in a value of type a(sa{sv}) as a message or a map carries it.
QList<PortalShortcut> shortcuts_from(const QVariant& value);

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut);
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut);

}  // namespace orlavo

Q_DECLARE_METATYPE(orlavo::PortalShortcut)
