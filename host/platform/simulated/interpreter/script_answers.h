#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace sim_interpreter {

// What the interpreter prints and how it ends.
struct Answer {
  std::string output;  // standard output, the result followed by a line feed as the real interpreter prints it
  std::string error;   // standard error
  int status = 0;
};

// One kind of script the host sends. `answer` gives nothing when the script is
// not of its kind. The desktop is the simulated desktop's whole configuration.
struct ScriptKind {
  const char* name;
  std::function<std::optional<Answer>(const std::string& script, const nlohmann::json& desktop)> answer;
};

// Every script the host sends, each written out here by hand (not taken from
// the host's code), so a host script with a typo is an unknown script.
// To teach the interpreter a new script, add a kind to this list.
const std::vector<ScriptKind>& scriptKinds();

// The answer to a script no kind knows: an error, as the real interpreter gives for a bad script.
Answer unknownScript();

// Helpers for kinds: the text between `prefix` and `suffix` when the script is
// exactly prefix + name + suffix and the name holds no quote or line end.
std::optional<std::string> nameBetween(const std::string& script, const std::string& prefix,
                                       const std::string& suffix);
// The simulated player's configuration ("players" -> name), or null.
const nlohmann::json& playerState(const nlohmann::json& desktop, const std::string& player);

}  // namespace sim_interpreter
