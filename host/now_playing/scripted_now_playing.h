#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "host/areas/now_playing.h"
#include "host/now_playing/artwork_download.h"
#include "host/platform/platform.h"
#include "host/scripting/script_runner.h"

namespace host {

// Now playing through the players' scripting interface: the first running
// player of the known list that has a track answers, artwork on request, and
// seeks go to the first running player with a track. Runs on background
// threads, several calls at a time: it keeps no state between calls.
class ScriptedNowPlaying final : public NowPlaying {
 public:
  static constexpr int kArtworkSide = 200;
  // Artwork a player writes to a file larger than this is not read.
  static constexpr qint64 kLargestArtworkFile = 10 * 1024 * 1024;

  struct Timing {
    double nowPlayingTimeoutSeconds = 2.0;
    double hasTrackTimeoutSeconds = 1.5;
    double spotifyArtworkTimeoutSeconds = 2.0;
    double musicArtworkTimeoutSeconds = 3.0;
  };

  ScriptedNowPlaying(std::shared_ptr<scripting::ScriptRunner> runner, std::shared_ptr<platform::Platform> platform,
                     ArtworkDownload::Options download, Timing timing);
  ScriptedNowPlaying(std::shared_ptr<scripting::ScriptRunner> runner, std::shared_ptr<platform::Platform> platform);

  engine::Value findNowPlaying(bool includeArt) override;
  void seekActivePlayer(double positionSeconds) override;

  std::optional<engine::Value> queryNowPlaying(const QString& player, bool includeArt);
  std::optional<QString> fetchArtwork(const QString& player);
  bool playerHasTrack(const QString& player);

 private:
  std::optional<QString> fetchSpotifyArtwork();
  std::optional<QString> fetchPlayerArtwork(const QString& player);

  std::shared_ptr<scripting::ScriptRunner> runner_;
  // Held strongly: a query may still run after the window is gone.
  std::shared_ptr<platform::Platform> platform_;
  const ArtworkDownload::Options download_;
  const Timing timing_;
};

}  // namespace host
