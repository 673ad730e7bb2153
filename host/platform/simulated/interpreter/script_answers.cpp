/*
 * Answers the host's volume, play-state and player-command scripts, and keeps the single ordered
 * list of kinds that main tries on every script, with the now-playing kinds appended. Each kind
 * compares the script's whole text, either against a fixed string or through nameBetween around a
 * player name, and returns nothing when it does not match. The shared helpers read players from
 * the configuration. A script that no kind knows gets an error answer with status 1.
 */
#include "script_answers.h"

#include "now_playing_answers.h"

namespace sim_interpreter {
namespace {

Answer printed(const std::string& result) { return Answer{result + "\n", "", 0}; }
Answer silent() { return Answer{}; }

// "volume": {"level": 0..100, "muted": bool}
std::optional<Answer> volumeReading(const std::string& script, const nlohmann::json& desktop) {
  // Prints only the level, which is 50 when "volume" or its "level" is absent; "muted" is not
  // read.
  if (script != "output volume of (get volume settings)") return std::nullopt;
  const nlohmann::json volume = desktop.value("volume", nlohmann::json::object());
  return printed(std::to_string(volume.value("level", 50)));
}

// Accepts the three volume changes by exact text and prints nothing. The configuration is const,
// so a later reading still shows the configured level.
std::optional<Answer> volumeChange(const std::string& script, const nlohmann::json&) {
  if (script == "set volume output volume (output volume of (get volume settings) + 10)" ||
      script == "set volume output volume (output volume of (get volume settings) - 10)" ||
      script == "set volume output muted (not (output muted of (get volume settings)))") {
    return silent();
  }
  return std::nullopt;
}

// "players": {"Music": {"state": "playing" | "paused" | "stopped"}, ...}
bool isPlaying(const nlohmann::json& desktop, const std::string& player) {
  // Only the state playing counts; a missing player, a non-object entry or a missing state all
  // give false.
  const nlohmann::json& state = playerState(desktop, player);
  return state.is_object() && state.value("state", std::string()) == "playing";
}

std::optional<Answer> vlcPlayingQuestion(const std::string& script, const nlohmann::json& desktop) {
  if (script !=
      "tell application \"VLC\"\n"
      "  try\n"
      "    if playing then return \"true\"\n"
      "  end try\n"
      "end tell\n"
      "return \"false\"") {
    return std::nullopt;
  }
  return printed(isPlaying(desktop, "VLC") ? "true" : "false");
}

std::optional<Answer> playerStateQuestion(const std::string& script, const nlohmann::json& desktop) {
  const auto player = nameBetween(script, "tell application \"",
                                  "\"\n"
                                  "  try\n"
                                  "    if player state is playing then return \"true\"\n"
                                  "  end try\n"
                                  "end tell\n"
                                  "return \"false\"");
  if (!player) return std::nullopt;
  return printed(isPlaying(desktop, *player) ? "true" : "false");
}

// Commands print nothing and change no state. Any player name works with the three suffixes, e.g.
// tell application "Foo" to next track.
std::optional<Answer> playerCommand(const std::string& script, const nlohmann::json&) {
  if (script == "tell application \"VLC\" to play" || script == "tell application \"VLC\" to next" ||
      script == "tell application \"VLC\" to previous") {
    return silent();
  }
  for (const char* command : {"\" to playpause", "\" to next track", "\" to previous track"}) {
    if (nameBetween(script, "tell application \"", command)) return silent();
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> nameBetween(const std::string& script, const std::string& prefix,
                                       const std::string& suffix) {
  // The name must have at least one character, so a script that is exactly prefix plus suffix is
  // refused.
  if (script.size() <= prefix.size() + suffix.size()) return std::nullopt;
  if (script.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  if (script.compare(script.size() - suffix.size(), suffix.size(), suffix) != 0) return std::nullopt;
  std::string name = script.substr(prefix.size(), script.size() - prefix.size() - suffix.size());
  if (name.find_first_of("\"\n\r") != std::string::npos) return std::nullopt;
  return name;
}

const nlohmann::json& playerState(const nlohmann::json& desktop, const std::string& player) {
  // The result is returned by reference, so the fallback is a static null value that outlives
  // every call; callers check is_object.
  static const nlohmann::json none;
  const auto players = desktop.find("players");
  if (players == desktop.end() || !players->is_object()) return none;
  const auto state = players->find(player);
  return state == players->end() ? none : *state;
}

const std::vector<ScriptKind>& scriptKinds() {
  // Built once, on the first call. The base kinds come first and the now-playing ones after them,
  // and main takes the first answer.
  static const std::vector<ScriptKind> kinds = [] {
    std::vector<ScriptKind> all{
        {"volume reading", volumeReading},
        {"volume change", volumeChange},
        {"VLC playing question", vlcPlayingQuestion},
        {"player state question", playerStateQuestion},
        {"player command", playerCommand},
    };
    for (auto& kind : nowPlayingKinds()) all.push_back(std::move(kind));
    return all;
  }();
  return kinds;
}

// Nothing on standard output, the error text on standard error, and status 1.
Answer unknownScript() { return Answer{"", "0:0: execution error: the stand-in does not know this script (-2700)\n", 1}; }

}  // namespace sim_interpreter
