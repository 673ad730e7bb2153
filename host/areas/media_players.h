#pragma once

namespace host {

// Play/pause and track skips for the active player, or the system media keys.
class MediaPlayers {
 public:
  virtual ~MediaPlayers() = default;
  virtual void togglePlayback() = 0;
  virtual void skipToNextTrack() = 0;
  virtual void skipToPreviousTrack() = 0;
};

}  // namespace host
