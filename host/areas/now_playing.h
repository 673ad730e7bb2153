#pragma once

#include "engine/channels/value.h"

namespace host {

// Now-playing queries and seeks. Both run on background threads, several at a
// time, so an implementation must be thread-safe and touch no window member.
class NowPlaying {
 public:
  virtual ~NowPlaying() = default;
  // A NowPlayingInfo map, or null when no player has a track.
  virtual engine::Value findNowPlaying(bool includeArt) = 0;
  virtual void seekActivePlayer(double positionSeconds) = 0;
  // Whether this desktop has anywhere to ask at all (answered on the host thread).
  virtual bool isAvailable() const { return true; }
};

}  // namespace host
