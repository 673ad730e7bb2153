#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <optional>

#include "host/areas/media_players.h"
#include "host/linux/mpris_bus.h"
#include "host/media/media_keys.h"
#include "host/platform/input_event_poster.h"
#include "host/serial_work_queue.h"

namespace host::linux_desktop {

// Play/pause and track skips go to the first MPRIS player (in the bus's order
// of asking) that answers it is playing, else to the first that answers it is
// paused; a player that does not answer is never chosen. With no such player,
// the keyboard's media key is posted instead. Players are asked off the
// calling thread (the host thread, which input must never wait behind), one
// command after another in the order given; the media key is posted back on
// the thread that made this object.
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
  // the first that answers "Paused". Waits for the answers.
  std::optional<QString> activePlayer() const;

 private:
  void send(const QString& method, media::MediaKey fallback);

  const MprisBus bus_;
  platform::InputEventPoster& events_;
  const Timing timing_;
  // Lives on the thread the media keys are posted on.
  QObject eventsThread_;
  // Last: it is gone (its command ended) before what its commands use.
  SerialWorkQueue commands_;
};

}  // namespace host::linux_desktop
