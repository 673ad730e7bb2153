#pragma once

#include <QString>
#include <QVariantMap>

#include "engine/channels/value.h"

namespace host::linux_desktop {

// What an MPRIS player reports about its current track, read from the
// properties of its player interface.
struct MprisTrack {
  static constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

  QString status;  // "Playing", "Paused" or "Stopped"
  QString title;   // trimmed
  QString artist;  // the artists joined by ", "
  QString album;
  double durationSeconds = 0;
  double positionSeconds = 0;
  bool playerCanSeek = false;
  QString trackId;  // the track's object path; empty when the player gives none
  QString artUrl;

  static MprisTrack fromProperties(const QVariantMap& playerProperties);

  bool isPlaying() const { return status == QLatin1String("Playing"); }
  // A player that is not stopped and names its track.
  bool hasTrack() const;
  bool canSeek() const { return playerCanSeek && durationSeconds > 0; }

  // The now-playing map the library expects, "app" being the player's name:
  // "trackId" falls back to the player's name, title and artist joined by "|".
  engine::Value toNowPlayingInfo(const QString& app) const;
};

}  // namespace host::linux_desktop
