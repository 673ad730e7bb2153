#include "host/media/player_scripts.h"

namespace host::media {
namespace {

const QString kVlc = QStringLiteral("VLC");

}  // namespace

QString playingQuestionScript(const QString& player) {
  if (player == kVlc) {
    return QStringLiteral(
        "tell application \"VLC\"\n"
        "  try\n"
        "    if playing then return \"true\"\n"
        "  end try\n"
        "end tell\n"
        "return \"false\"");
  }
  return QStringLiteral(
             "tell application \"PLAYER\"\n"
             "  try\n"
             "    if player state is playing then return \"true\"\n"
             "  end try\n"
             "end tell\n"
             "return \"false\"")
      .replace(QStringLiteral("PLAYER"), player);
}

QString playerCommandScript(PlayerCommand command, const QString& player) {
  if (player == kVlc) {
    switch (command) {
      case PlayerCommand::PlayPause:
        return QStringLiteral("tell application \"VLC\" to play");
      case PlayerCommand::Next:
        return QStringLiteral("tell application \"VLC\" to next");
      case PlayerCommand::Previous:
        return QStringLiteral("tell application \"VLC\" to previous");
    }
  }
  QString script;
  switch (command) {
    case PlayerCommand::PlayPause:
      script = QStringLiteral("tell application \"PLAYER\" to playpause");
      break;
    case PlayerCommand::Next:
      script = QStringLiteral("tell application \"PLAYER\" to next track");
      break;
    case PlayerCommand::Previous:
      script = QStringLiteral("tell application \"PLAYER\" to previous track");
      break;
  }
  return script.replace(QStringLiteral("PLAYER"), player);
}

}  // namespace host::media
