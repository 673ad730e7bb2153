#pragma once

#include <QString>
#include <chrono>
#include <memory>
#include <optional>

#include "host/areas/media_players.h"
#include "host/media/media_keys.h"
#include "host/media/player_scripts.h"
#include "host/platform/platform.h"
#include "host/scripting/script_runner.h"

namespace host::media {

// Play/pause and track skips go to the first known player that is running and
// playing, as a script; when none plays, the system's media key is posted.
class ScriptedMediaPlayers final : public MediaPlayers {
 public:
  struct Timing {
    double playingQuestionTimeoutSeconds = 1.5;
    std::chrono::microseconds mediaKeyGap = std::chrono::milliseconds(10);
  };

  ScriptedMediaPlayers(std::shared_ptr<scripting::ScriptRunner> runner, platform::RunningApplications& applications,
                       platform::InputEventPoster& events, Timing timing);
  ScriptedMediaPlayers(std::shared_ptr<scripting::ScriptRunner> runner, platform::RunningApplications& applications,
                       platform::InputEventPoster& events)
      : ScriptedMediaPlayers(std::move(runner), applications, events, Timing{}) {}

  void togglePlayback() override;
  void skipToNextTrack() override;
  void skipToPreviousTrack() override;

  // True only when the player answers exactly "true" within the time-out.
  bool isPlayerPlaying(const QString& player);
  // The first supported player that is running and playing.
  std::optional<QString> activePlayer();

 private:
  void send(PlayerCommand command, MediaKey fallback);

  std::shared_ptr<scripting::ScriptRunner> runner_;
  platform::RunningApplications& applications_;
  platform::InputEventPoster& events_;
  const Timing timing_;
};

}  // namespace host::media
