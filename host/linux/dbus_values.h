#pragma once

#include <QVariant>
#include <QVariantMap>

namespace host::linux_desktop {

// A value read off the bus without its variant wrapper (values inside a
// variant, or inside a map of variants, arrive wrapped).
QVariant unwrapVariant(const QVariant& value);

// A string-keyed map of variants ("a{sv}") with its values unwrapped; empty for
// a value of any other type.
QVariantMap variantMapOf(const QVariant& value);

}  // namespace host::linux_desktop
