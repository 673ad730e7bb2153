#pragma once

#include <QString>
#include <QStringList>

#include "host/platform/running_applications.h"

namespace host::media {

// The players the host knows, in the order every search goes through them.
// The names are both the running applications' localized names and the
// application names in scripts.
const QStringList& supportedMediaPlayers();

// Whether a running application's localized name equals the name exactly
// (case-sensitive); applications without a localized name are skipped.
bool isAppRunning(const platform::RunningApplications& applications, const QString& name);

}  // namespace host::media
