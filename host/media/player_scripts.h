#pragma once

#include <QString>

namespace host::media {

// The three commands a phone sends to the playing player.
enum class PlayerCommand { PlayPause, Next, Previous };

// The script that prints "true" when the player is playing, "false" otherwise.
QString playingQuestionScript(const QString& player);

// The script that sends the command to the player. Only the host's own player
// names are ever placed in a script, never text from a phone.
QString playerCommandScript(PlayerCommand command, const QString& player);

}  // namespace host::media
