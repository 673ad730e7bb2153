#include "host/linux/dbus_values.h"

#include <QDBusArgument>
#include <QDBusVariant>

namespace host::linux_desktop {

QVariant unwrapVariant(const QVariant& value) {
  if (value.typeId() == qMetaTypeId<QDBusVariant>()) return value.value<QDBusVariant>().variant();
  return value;
}

QVariantMap variantMapOf(const QVariant& value) {
  const QVariant inner = unwrapVariant(value);
  QVariantMap map;
  if (inner.typeId() == qMetaTypeId<QDBusArgument>()) {
    const auto argument = inner.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("a{sv}")) return {};
    map = qdbus_cast<QVariantMap>(argument);
  } else if (inner.typeId() == QMetaType::QVariantMap) {
    map = inner.toMap();
  }
  for (QVariant& entry : map) entry = unwrapVariant(entry);
  return map;
}

}  // namespace host::linux_desktop
