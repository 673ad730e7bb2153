#include "host/linux/mpris_media_players.h"

namespace host::linux_desktop {

MprisMediaPlayers::MprisMediaPlayers(MprisBus bus, platform::InputEventPoster& events, Timing timing)
    : bus_(std::move(bus)), events_(events), timing_(timing) {}

std::optional<QString> MprisMediaPlayers::activePlayer() const {
  const QStringList players = bus_.players(timing_.playingQuestion);
  // Asked all at once: a player that hangs costs one time limit, not one per player.
  const auto statuses = bus_.playerPropertyOfEach(players, QStringLiteral("PlaybackStatus"), timing_.playingQuestion);
  for (qsizetype i = 0; i < players.size(); ++i) {
    const auto& status = statuses[static_cast<std::size_t>(i)];
    if (status && status->toString() == QLatin1String("Playing")) return players[i];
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
