#pragma once

#include <QString>
#include <chrono>
#include <optional>

#include "host/areas/media_players.h"
#include "host/linux/mpris_bus.h"
#include "host/media/media_keys.h"
#include "host/platform/input_event_poster.h"

namespace host::linux_desktop {

// Play/pause and track skips go to the first MPRIS player (in the bus's order
// of asking) that answers it is playing, else to the first player present;
// with no player at all, the keyboard's media key is posted instead.
class MprisMediaPlayers final : public MediaPlayers {
 public:
  struct Timing {
    std::chrono::milliseconds playingQuestion{1500};
    std::chrono::milliseconds command{1500};
    std::chrono::microseconds mediaKeyGap = std::chrono::milliseconds(10);
  };

  MprisMediaPlayers(MprisBus bus, platform::InputEventPoster& events, Timing timing);
  MprisMediaPlayers(MprisBus bus, platform::InputEventPoster& events)
      : MprisMediaPlayers(std::move(bus), events, Timing{}) {}

  void togglePlayback() override;
  void skipToNextTrack() override;
  void skipToPreviousTrack() override;

  // The bus name of the first player that answers "Playing" in time, else of
  // the first player present.
  std::optional<QString> activePlayer() const;

 private:
  void send(const QString& method, media::MediaKey fallback);

  const MprisBus bus_;
  platform::InputEventPoster& events_;
  const Timing timing_;
};

}  // namespace host::linux_desktop
