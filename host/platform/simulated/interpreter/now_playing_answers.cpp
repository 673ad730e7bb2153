/*
 * Recognises the host's now-playing, has-track, artwork and seek scripts by their exact text and
 * answers each from the player's entry in the desktop configuration. Each kind function returns
 * nothing for a script it does not match, so the list from nowPlayingKinds can be tried in turn.
 * Scripts that carry a player name are matched either by bracketing the name between a fixed
 * prefix and suffix or by rebuilding the whole expected text around it. Answers print one line:
 * none, true or false, ok, or seven tab-separated track fields. Only the artwork kind has a side
 * effect: it writes the decoded picture to the path named in the script.
 */
#include "now_playing_answers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace sim_interpreter {
namespace {

using nlohmann::json;

Answer printed(const std::string& result) { return Answer{result + "\n", "", 0}; }

// Null when the player is absent, its entry is not an object, or its "track" is missing or not an
// object. The pointer refers into desktop, so it lives only as long as that configuration.
const json* trackOf(const json& desktop, const std::string& player) {
  const json& state = playerState(desktop, player);
  if (!state.is_object()) return nullptr;
  const auto track = state.find("track");
  return track != state.end() && track->is_object() ? &*track : nullptr;
}

// A player with no entry counts as stopped, and one with an entry but no "state" counts as paused.
std::string stateOf(const json& desktop, const std::string& player) {
  const json& state = playerState(desktop, player);
  return state.is_object() ? state.value("state", std::string("paused")) : std::string("stopped");
}

std::string field(const json& track, const char* key, const std::string& absent) {
  const auto it = track.find(key);
  if (it == track.end() || it->is_null()) return absent;
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// Seven tab-separated fields in the order title, artist, album, duration, position, state, id.
// Title and id default to empty and position to 0.
std::string joinFields(const json& track, const std::string& artist, const std::string& album,
                       const std::string& duration, const std::string& state, const char* idKey) {
  return field(track, "title", "") + "\t" + artist + "\t" + album + "\t" + duration + "\t" +
         field(track, "position", "0") + "\t" + state + "\t" + field(track, idKey, "");
}

// Each script constant must equal the host's script character for character, because the kinds
// compare whole texts.
const std::string kSpotifyNowPlaying =
    "tell application \"Spotify\"\n"
    "  try\n"
    "    if player state is stopped then return \"none\"\n"
    "    set t to current track\n"
    "    set pstate to \"paused\"\n"
    "    if player state is playing then set pstate to \"playing\"\n"
    "    return (name of t) & tab & (artist of t) & tab & (album of t) & tab \xC2\xAC\n"
    "      & ((duration of t) as text) & tab & ((player position) as text) & tab \xC2\xAC\n"
    "      & pstate & tab & (id of t as text)\n"
    "  on error\n"
    "    return \"none\"\n"
    "  end try\n"
    "end tell";

const std::string kVlcNowPlaying =
    "tell application \"VLC\"\n"
    "  try\n"
    "    if not (exists current item) then return \"none\"\n"
    "    set i to current item\n"
    "    return (name of i) & tab & \"\" & tab & \"\" & tab \xC2\xAC\n"
    "      & ((duration of i) as text) & tab & ((current time) as text) & tab \xC2\xAC\n"
    "      & ((playing) as text) & tab & (path of i as text)\n"
    "  on error\n"
    "    return \"none\"\n"
    "  end try\n"
    "end tell";

// The tail that follows a player name: nameBetween takes the name from between the opening tell
// and this text.
const std::string kMusicNowPlayingAfterName =
    "\"\n"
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
    "  return n & tab & ar & tab & al & tab & (dur as text) & tab \xC2\xAC\n"
    "    & (p as text) & tab & pstate & tab & tid\n"
    "end tell";

const std::string kVlcHasTrack =
    "tell application \"VLC\"\n"
    "  try\n"
    "    if (exists current item) then return \"true\"\n"
    "  end try\n"
    "end tell\n"
    "return \"false\"";

const std::string kHasTrackAfterName =
    "\"\n"
    "  try\n"
    "    get name of current track\n"
    "    return \"true\"\n"
    "  on error\n"
    "    return \"false\"\n"
    "  end try\n"
    "end tell";

const std::string kSpotifyArtwork =
    "tell application \"Spotify\"\n"
    "  try\n"
    "    return artwork url of current track\n"
    "  on error\n"
    "    return \"\"\n"
    "  end try\n"
    "end tell";

// Rebuilds the full artwork script from a player name and an already escaped path, so musicArtwork
// can test a candidate script by exact comparison.
std::string musicArtworkScript(const std::string& player, const std::string& escapedPath) {
  return "tell application \"" + player +
         "\"\n"
         "  try\n"
         "    set d to raw data of artwork 1 of current track\n"
         "  on error\n"
         "    return \"none\"\n"
         "  end try\n"
         "end tell\n"
         "try\n"
         "  set f to open for access POSIX file \"" +
         escapedPath +
         "\" with write permission\n"
         "  set eof f to 0\n"
         "  write d to f\n"
         "  close access f\n"
         "  return \"ok\"\n"
         "on error\n"
         "  try\n"
         "    close access POSIX file \"" +
         escapedPath +
         "\"\n"
         "  end try\n"
         "  return \"none\"\n"
         "end try";
}

// The two fixed-name scripts are compared first, and any other script must be the generic form
// with a player name. The first fixed script answers none when the state is stopped. The second
// prints true or false in place of playing or paused and leaves artist and album empty. The
// generic form answers from the track whatever the state, with playing only when the state is
// exactly playing.
std::optional<Answer> nowPlaying(const std::string& script, const json& desktop) {
  if (script == kSpotifyNowPlaying) {
    const json* track = trackOf(desktop, "Spotify");
    const std::string state = stateOf(desktop, "Spotify");
    if (!track || state == "stopped") return printed("none");
    return printed(joinFields(*track, field(*track, "artist", ""), field(*track, "album", ""),
                              field(*track, "duration", "0"), state == "playing" ? "playing" : "paused", "id"));
  }
  if (script == kVlcNowPlaying) {
    const json* track = trackOf(desktop, "VLC");
    if (!track) return printed("none");
    return printed(joinFields(*track, "", "", field(*track, "duration", "0"),
                              stateOf(desktop, "VLC") == "playing" ? "true" : "false", "id"));
  }
  const auto player = nameBetween(script, "tell application \"", kMusicNowPlayingAfterName);
  if (!player) return std::nullopt;
  const json* track = trackOf(desktop, *player);
  if (!track) return printed("none");
  return printed(joinFields(*track, field(*track, "artist", ""), field(*track, "album", ""),
                            field(*track, "duration", "0"),
                            stateOf(desktop, *player) == "playing" ? "playing" : "paused", "id"));
}

// True whenever the player has a track object, whatever its state.
std::optional<Answer> hasTrack(const std::string& script, const json& desktop) {
  std::optional<std::string> player;
  if (script == kVlcHasTrack) {
    player = "VLC";
  } else {
    player = nameBetween(script, "tell application \"", kHasTrackAfterName);
  }
  if (!player) return std::nullopt;
  return printed(trackOf(desktop, *player) ? "true" : "false");
}

// Prints an empty line, not none, when there is no track or no artworkUrl.
std::optional<Answer> spotifyArtwork(const std::string& script, const json& desktop) {
  if (script != kSpotifyArtwork) return std::nullopt;
  const json* track = trackOf(desktop, "Spotify");
  return printed(track ? field(*track, "artworkUrl", "") : "");
}

// Drops each backslash and keeps the character after it, so `a\"b` becomes `a"b` and `a\\b`
// becomes `a\b`. A backslash at the very end is kept.
std::string unescape(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    plain += text[i];
  }
  return plain;
}

// O_NOFOLLOW makes the open fail when the last path component is a symbolic link. A new file gets
// mode 0600 and an existing one is truncated. Returns true only when every byte was written, so an
// empty picture still counts as written.
bool writeFile(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return done == bytes.size();
}

// Decodes Base64 bit by bit: characters outside the alphabet, padding and line breaks included,
// are skipped, and leftover bits short of a byte are dropped. For TWE=, T and W give 12 bits and
// the byte 77, then E brings the count to 10 bits and gives the byte 97. The last 2 bits are
// discarded.
std::string fromBase64(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const auto index = alphabet.find(c);
    if (index == std::string::npos) continue;
    buffer = (buffer << 6) | static_cast<unsigned>(index);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

// Takes the player name up to the first quote, and the path between the open-for-access marker and
// its closing text. The script is accepted only if rebuilding it from those two gives exactly the
// same text.
std::optional<Answer> musicArtwork(const std::string& script, const json& desktop) {
  const std::string prefix = "tell application \"";
  const std::string marker = "open for access POSIX file \"";
  const std::string end = "\" with write permission\n";
  if (script.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const auto nameEnd = script.find('"', prefix.size());
  const auto pathStart = script.find(marker);
  if (nameEnd == std::string::npos || pathStart == std::string::npos) return std::nullopt;
  const auto pathEnd = script.find(end, pathStart + marker.size());
  if (pathEnd == std::string::npos) return std::nullopt;
  const std::string player = script.substr(prefix.size(), nameEnd - prefix.size());
  const std::string escapedPath = script.substr(pathStart + marker.size(), pathEnd - pathStart - marker.size());
  if (script != musicArtworkScript(player, escapedPath)) return std::nullopt;

  const json* track = trackOf(desktop, player);
  // Missing or non-text artwork and a failed write both answer none, as the player's own script
  // does on error.
  if (!track || !track->contains("artwork") || !(*track)["artwork"].is_string()) return printed("none");
  if (!writeFile(unescape(escapedPath), fromBase64((*track)["artwork"].get<std::string>()))) return printed("none");
  return printed("ok");
}

// Checks only the form of a seek and answers with nothing printed; the desktop configuration is
// left unchanged.
std::optional<Answer> seek(const std::string& script, const json&) {
  const std::string vlc = "tell application \"VLC\" to set current time to ";
  if (script.compare(0, vlc.size(), vlc) == 0) {
    const std::string seconds = script.substr(vlc.size());
    // The fixed-name seek takes whole seconds: 42 matches, while 42.5 and an empty value do not.
    if (!seconds.empty() && seconds.find_first_not_of("0123456789") == std::string::npos) return Answer{};
    return std::nullopt;
  }
  const std::string prefix = "tell application \"";
  const std::string middle = "\" to set player position to ";
  const auto at = script.find(middle);
  if (script.compare(0, prefix.size(), prefix) != 0 || at == std::string::npos) return std::nullopt;
  // The text up to and including the quote before the middle part must be the prefix, a name and
  // that quote, so a name holding a quote or line end is refused.
  if (!nameBetween(script.substr(0, at + 1), prefix, "\"")) return std::nullopt;
  const std::string seconds = script.substr(at + middle.size());
  // Other players need a point with digits on both sides: 12.5 matches, while 12, .5 and 12. do
  // not.
  const auto point = seconds.find('.');
  if (point == std::string::npos || point == 0 || point + 1 == seconds.size() ||
      seconds.find_first_not_of("0123456789.") != std::string::npos) {
    return std::nullopt;
  }
  return Answer{};
}

}  // namespace

// These kinds are tried after the base kinds in scriptKinds and in this order; each returns
// nothing for a script it does not match.
std::vector<ScriptKind> nowPlayingKinds() {
  return {
      {"now-playing question", nowPlaying},
      {"has-track question", hasTrack},
      {"Spotify artwork question", spotifyArtwork},
      {"player artwork", musicArtwork},
      {"seek", seek},
  };
}

}  // namespace sim_interpreter
