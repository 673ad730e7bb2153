#include "host/linux/mpris_media_players.h"

namespace host::linux_desktop {

MprisMediaPlayers::MprisMediaPlayers(MprisBus bus, platform::InputEventPoster& events, Timing timing)
    : bus_(std::move(bus)), events_(events), timing_(timing) {}

std::optional<QString> MprisMediaPlayers::activePlayer() const {
  const QStringList players = bus_.players(timing_.playingQuestion);
  for (const QString& player : players) {
    const auto status = bus_.playerProperty(player, QStringLiteral("PlaybackStatus"), timing_.playingQuestion);
    if (status && status->toString() == QLatin1String("Playing")) return player;
  }
  // No desktop service routes the media key to a paused player: it gets the command itself.
  if (!players.isEmpty()) return players.constFirst();
  return std::nullopt;
}

void MprisMediaPlayers::send(const QString& method, media::MediaKey fallback) {
  if (const auto player = activePlayer()) {
    bus_.callPlayer(*player, method, {}, timing_.command);
  } else {
    media::postMediaKey(events_, fallback, timing_.mediaKeyGap);
  }
}

void MprisMediaPlayers::togglePlayback() { send(QStringLiteral("PlayPause"), media::MediaKey::PlayPause); }

void MprisMediaPlayers::skipToNextTrack() { send(QStringLiteral("Next"), media::MediaKey::Next); }

void MprisMediaPlayers::skipToPreviousTrack() { send(QStringLiteral("Previous"), media::MediaKey::Previous); }

}  // namespace host::linux_desktop
