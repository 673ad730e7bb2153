#include "host/media/supported_players.h"

namespace host::media {

const QStringList& supportedMediaPlayers() {
  static const QStringList players{QStringLiteral("Music"), QStringLiteral("Spotify"), QStringLiteral("VLC")};
  return players;
}

bool isAppRunning(const platform::RunningApplications& applications, const QString& name) {
  for (const platform::RunningApplication& application : applications.runningApplications()) {
    if (application.localizedName && *application.localizedName == name) return true;
  }
  return false;
}

}  // namespace host::media
