/*
 * Builds the AppleScript texts sent to media players. Spotify and VLC have scripts of their own.
 * Any other player gets a template whose PLAYER placeholder becomes its name, and the artwork
 * template also takes an escaped path for PATH. Seek positions are checked before any number is
 * put into a script.
 */
#include "host/now_playing/now_playing_scripts.h"

#include <charconv>
#include <cmath>
#include <string>

namespace host::now_playing_scripts {
namespace {

// 2^53: every whole number below it is exact as a 64-bit float, and it is far
// beyond any track length, so no integer conversion can overflow.
constexpr double kLargestSeekSeconds = 9007199254740992.0;

// A stopped player prints none, so no track is reported. Otherwise the state is playing or paused,
// and the id is the track's own.
const QString kSpotifyNowPlaying = QStringLiteral(
    "tell application \"Spotify\"\n"
    "  try\n"
    "    if player state is stopped then return \"none\"\n"
    "    set t to current track\n"
    "    set pstate to \"paused\"\n"
    "    if player state is playing then set pstate to \"playing\"\n"
    "    return (name of t) & tab & (artist of t) & tab & (album of t) & tab \u00AC\n"
    "      & ((duration of t) as text) & tab & ((player position) as text) & tab \u00AC\n"
    "      & pstate & tab & (id of t as text)\n"
    "  on error\n"
    "    return \"none\"\n"
    "  end try\n"
    "end tell");

// Artist and album stay empty, the state field is the text of a boolean, and the item's path
// stands in for the track id.
const QString kVlcNowPlaying = QStringLiteral(
    "tell application \"VLC\"\n"
    "  try\n"
    "    if not (exists current item) then return \"none\"\n"
    "    set i to current item\n"
    "    return (name of i) & tab & \"\" & tab & \"\" & tab \u00AC\n"
    "      & ((duration of i) as text) & tab & ((current time) as text) & tab \u00AC\n"
    "      & ((playing) as text) & tab & (path of i as text)\n"
    "  on error\n"
    "    return \"none\"\n"
    "  end try\n"
    "end tell");

// Only the title is required. Each other property is read in its own try, so a missing one keeps
// its default instead of failing the whole answer.
const QString kMusicNowPlaying = QStringLiteral(
    "tell application \"PLAYER\"\n"
    "  try\n"
    "    set t to current track\n"
    "    set n to name of t\n"
    "  on error\n"
    "    return \"none\"\n"
    "  end try\n"
    "  set ar to \"\"\n"
    "  set al to \"\"\n"
    "  set dur to 0\n"
    "  set p to 0\n"
    "  set tid to \"\"\n"
    "  try\n"
    "    set ar to artist of t\n"
    "  end try\n"
    "  try\n"
    "    set al to album of t\n"
    "  end try\n"
    "  try\n"
    "    set dur to duration of t\n"
    "  end try\n"
    "  try\n"
    "    set p to player position\n"
    "  end try\n"
    "  try\n"
    "    set tid to persistent ID of t as text\n"
    "  end try\n"
    "  set pstate to \"paused\"\n"
    "  try\n"
    "    if player state is playing then set pstate to \"playing\"\n"
    "  end try\n"
    "  return n & tab & ar & tab & al & tab & (dur as text) & tab \u00AC\n"
    "    & (p as text) & tab & pstate & tab & tid\n"
    "end tell");

// The fallback return sits outside the tell, so an error anywhere inside still prints false.
const QString kVlcHasTrack = QStringLiteral(
    "tell application \"VLC\"\n"
    "  try\n"
    "    if (exists current item) then return \"true\"\n"
    "  end try\n"
    "end tell\n"
    "return \"false\"");

const QString kHasTrack = QStringLiteral(
    "tell application \"PLAYER\"\n"
    "  try\n"
    "    get name of current track\n"
    "    return \"true\"\n"
    "  on error\n"
    "    return \"false\"\n"
    "  end try\n"
    "end tell");

const QString kSpotifyArtwork = QStringLiteral(
    "tell application \"Spotify\"\n"
    "  try\n"
    "    return artwork url of current track\n"
    "  on error\n"
    "    return \"\"\n"
    "  end try\n"
    "end tell");

// The script writes the data itself. Setting eof to 0 empties the file first, and after a failed
// write the file is closed again.
const QString kMusicArtwork = QStringLiteral(
    "tell application \"PLAYER\"\n"
    "  try\n"
    "    set d to raw data of artwork 1 of current track\n"
    "  on error\n"
    "    return \"none\"\n"
    "  end try\n"
    "end tell\n"
    "try\n"
    "  set f to open for access POSIX file \"PATH\" with write permission\n"
    "  set eof f to 0\n"
    "  write d to f\n"
    "  close access f\n"
    "  return \"ok\"\n"
    "on error\n"
    "  try\n"
    "    close access POSIX file \"PATH\"\n"
    "  end try\n"
    "  return \"none\"\n"
    "end try");

QString withPlayer(QString text, const QString& player) {
  return text.replace(QLatin1String("PLAYER"), player);
}

// The shortest decimal text that reads back as the same 64-bit float, always with a fraction.
QString shortestDecimal(double value) {
  char buffer[64];
  // Fixed format with no precision gives the shortest round-trip digits with no exponent. For
  // example, 42 gives "42", which becomes "42.0", while 1.5 stays "1.5".
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text = error == std::errc() ? std::string(buffer, end) : std::string("0");
  if (text.find('.') == std::string::npos) text += ".0";
  return QString::fromStdString(text);
}

}  // namespace

QString nowPlayingScript(const QString& player) {
  if (player == QLatin1String("Spotify")) return kSpotifyNowPlaying;
  if (player == QLatin1String("VLC")) return kVlcNowPlaying;
  return withPlayer(kMusicNowPlaying, player);
}

QString hasTrackScript(const QString& player) {
  if (player == QLatin1String("VLC")) return kVlcHasTrack;
  return withPlayer(kHasTrack, player);
}

QString spotifyArtworkScript() { return kSpotifyArtwork; }

QString musicArtworkScript(const QString& player, const QString& path) {
  // The player first: the path is outside text and must not be searched for PLAYER.
  return withPlayer(kMusicArtwork, player).replace(QLatin1String("PATH"), escapeForScriptString(path));
}

bool isSeekablePosition(double positionSeconds) {
  // NaN and infinities fail here. Negative values pass and become 0 in seekScript.
  return std::isfinite(positionSeconds) && positionSeconds < kLargestSeekSeconds;
}

std::optional<QString> seekScript(const QString& player, double positionSeconds) {
  if (!isSeekablePosition(positionSeconds)) return std::nullopt;
  const double p = positionSeconds > 0 ? positionSeconds : 0.0;
  if (player == QLatin1String("VLC")) {
    // VLC takes whole seconds, so 12.9 becomes 12. The 2^53 bound keeps this cast in range.
    const auto whole = static_cast<std::int64_t>(std::trunc(p));
    return QStringLiteral("tell application \"VLC\" to set current time to %1").arg(whole);
  }
  // Other players keep the fraction: 12.5 is sent as "12.5" and 30 as "30.0".
  return QStringLiteral("tell application \"%1\" to set player position to %2").arg(player, shortestDecimal(p));
}

QString escapeForScriptString(const QString& text) {
  QString escaped;
  escaped.reserve(text.size());
  for (const QChar c : text) {
    // For example, a path a"b becomes a\"b inside the literal.
    if (c == QLatin1Char('\\') || c == QLatin1Char('"')) escaped += QLatin1Char('\\');
    escaped += c;
  }
  return escaped;
}

}  // namespace host::now_playing_scripts
