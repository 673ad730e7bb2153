#pragma once

#include <vector>

#include "script_answers.h"

namespace sim_interpreter {

// The now-playing, has-track, artwork and seek scripts, answered from the
// players' tracks in the configuration:
//
//   "players": {"Music": {"state": "playing" | "paused" | "stopped",
//     "track": {"title", "artist", "album", "duration", "position", "id",
//               "artwork": Base64 of the picture's bytes (Music),
//               "artworkUrl": address (Spotify)}}}
//
// A field given as text is printed as it is, so a test can make a player
// print anything; a number is printed as the player would.
std::vector<ScriptKind> nowPlayingKinds();

}  // namespace sim_interpreter
