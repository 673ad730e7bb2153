#pragma once

#include <QString>
#include <optional>

namespace host::now_playing_scripts {

// The script texts sent to the players' scripting interface. Player names come
// only from the fixed player list; nothing a phone sends is ever placed in them.

// Prints "none" or seven tab-separated fields: title, artist, album, duration,
// position, state, id.
QString nowPlayingScript(const QString& player);
// Prints "true" when the player has a current track.
QString hasTrackScript(const QString& player);
// Prints the current track's artwork address, or "" when it cannot.
QString spotifyArtworkScript();
// Writes the current track's raw artwork into the file at path and prints "ok".
// The path is escaped for the script's string literal.
QString musicArtworkScript(const QString& player, const QString& path);
// Sets the player position. None for a position that no player can be given:
// not a finite number, or too large for a whole number of seconds.
std::optional<QString> seekScript(const QString& player, double positionSeconds);

// Whether a seek position can be given to every player: a finite number below
// 2^53 seconds (negative ones count as 0).
bool isSeekablePosition(double positionSeconds);

// Backslash and double quote escaped, for text inside a script's "..." literal.
QString escapeForScriptString(const QString& text);

}  // namespace host::now_playing_scripts
