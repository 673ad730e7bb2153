#pragma once

#include <QString>
#include <chrono>
#include <optional>

#include "host/areas/now_playing.h"
#include "host/linux/mpris_bus.h"
#include "host/linux/mpris_track.h"
#include "host/now_playing/artwork_download.h"

namespace host::linux_desktop {

// Now playing from the MPRIS players: a playing player's track first, else the
// first player (in the bus's order of asking) with a paused track. Artwork
// comes from the track's art address; seeks go to the same player. Runs on
// background threads, several calls at a time: it keeps no state between calls.
class MprisNowPlaying final : public NowPlaying {
 public:
  static constexpr int kArtworkSide = 200;
  static constexpr qint64 kLargestArtworkFile = 10 * 1024 * 1024;

  struct Timing {
    std::chrono::milliseconds query{2000};
    std::chrono::milliseconds seek{1500};
  };

  MprisNowPlaying(MprisBus bus, ArtworkDownload::Options download, Timing timing);
  explicit MprisNowPlaying(MprisBus bus) : MprisNowPlaying(std::move(bus), ArtworkDownload::Options{}, Timing{}) {}

  engine::Value findNowPlaying(bool includeArt) override;
  void seekActivePlayer(double positionSeconds) override;
  // Only with a session bus is there any player to ask.
  bool isAvailable() const override { return bus_.isConnected(); }

 private:
  struct Current {
    QString player;
    MprisTrack track;
  };
  std::optional<Current> currentTrack() const;
  std::optional<QString> fetchArtwork(const QString& address) const;

  const MprisBus bus_;
  const ArtworkDownload::Options download_;
  const Timing timing_;
};

}  // namespace host::linux_desktop
