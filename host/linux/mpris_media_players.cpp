#include "host/linux/mpris_media_players.h"

namespace host::linux_desktop {

MprisMediaPlayers::MprisMediaPlayers(MprisBus bus, platform::InputEventPoster& events, Timing timing)
    : bus_(std::move(bus)), events_(events), timing_(timing) {}

std::optional<QString> MprisMediaPlayers::activePlayer() const {
  const QStringList players = bus_.players(timing_.playingQuestion);
  // Asked all at once: a player that hangs costs one time limit, not one per player.
  const auto statuses = bus_.playerPropertyOfEach(players, QStringLiteral("PlaybackStatus"), timing_.playingQuestion);
  const auto firstWith = [&](QLatin1String wanted) -> std::optional<QString> {
    for (qsizetype i = 0; i < players.size(); ++i) {
      const auto& status = statuses[static_cast<std::size_t>(i)];
      if (status && status->toString() == wanted) return players[i];
    }
    return std::nullopt;
  };
  if (auto playing = firstWith(QLatin1String("Playing"))) return playing;
  // No desktop service routes the media key to a paused player: it gets the command itself.
  return firstWith(QLatin1String("Paused"));
}

void MprisMediaPlayers::send(const QString& method, media::MediaKey fallback) {
  commands_.post([this, method, fallback] {
    if (const auto player = activePlayer()) {
      bus_.callPlayer(*player, method, {}, timing_.command);
      return;
    }
    QMetaObject::invokeMethod(
        &eventsThread_, [this, fallback] { media::postMediaKey(events_, fallback, timing_.mediaKeyGap); },
        Qt::QueuedConnection);
  });
}

void MprisMediaPlayers::togglePlayback() { send(QStringLiteral("PlayPause"), media::MediaKey::PlayPause); }

void MprisMediaPlayers::skipToNextTrack() { send(QStringLiteral("Next"), media::MediaKey::Next); }

void MprisMediaPlayers::skipToPreviousTrack() { send(QStringLiteral("Previous"), media::MediaKey::Previous); }

}  // namespace host::linux_desktop
