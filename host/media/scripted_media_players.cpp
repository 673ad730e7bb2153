#include "host/media/scripted_media_players.h"

#include "host/media/supported_players.h"

namespace host::media {

ScriptedMediaPlayers::ScriptedMediaPlayers(std::shared_ptr<scripting::ScriptRunner> runner,
                                           platform::RunningApplications& applications,
                                           platform::InputEventPoster& events, Timing timing)
    : runner_(std::move(runner)), applications_(applications), events_(events), timing_(timing) {}

bool ScriptedMediaPlayers::isPlayerPlaying(const QString& player) {
  const std::optional<QString> answer =
      runner_->runOsascript(playingQuestionScript(player), timing_.playingQuestionTimeoutSeconds, false);
  return answer == QStringLiteral("true");
}

std::optional<QString> ScriptedMediaPlayers::activePlayer() {
  for (const QString& player : supportedMediaPlayers()) {
    // A player is never addressed unless it was just found running.
    if (!isAppRunning(applications_, player)) continue;
    if (isPlayerPlaying(player)) return player;
  }
  return std::nullopt;
}

void ScriptedMediaPlayers::send(PlayerCommand command, MediaKey fallback) {
  if (const std::optional<QString> player = activePlayer()) {
    runner_->runOsascriptAsync(playerCommandScript(command, *player));
  } else {
    postMediaKey(events_, fallback, timing_.mediaKeyGap);
  }
}

void ScriptedMediaPlayers::togglePlayback() { send(PlayerCommand::PlayPause, MediaKey::PlayPause); }

void ScriptedMediaPlayers::skipToNextTrack() { send(PlayerCommand::Next, MediaKey::Next); }

void ScriptedMediaPlayers::skipToPreviousTrack() { send(PlayerCommand::Previous, MediaKey::Previous); }

}  // namespace host::media
