#pragma once

#include <QString>

namespace glidex {

// The store pages of the companion apps, as configured for this build.
struct StoreLinks {
  QString androidApp = QStringLiteral("https://play.google.com/store/apps/details?id=com.vantor.glidex");
  QString iosApp = QStringLiteral("https://apps.apple.com/app/vantor-glidex/id0000000000");
  QString macApp = QStringLiteral("https://apps.apple.com/app/vantor-glidex-desktop/id0000000001");
  QString windowsApp = QStringLiteral("https://apps.microsoft.com/detail/vantor-glidex");
};

}  // namespace glidex
