#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "engine/channels/method_channel.h"

namespace host {

// The value under a key of an argument map; none when the map lacks the key or
// holds null there, and for anything that is not a map.
const engine::Value* argumentValue(std::string_view key, const engine::Value& arguments);

// A variable of an environment map; none when unset (an empty value is set).
std::optional<QString> environmentValue(const QString& name, const std::map<QString, QString>& environment);

// The control channel's one error kind: code, message (none reads as empty) and
// details, as given. The handler passes "INVALID_ARGS", one message, no details.
inline constexpr const char* kInvalidArgumentsCode = "INVALID_ARGS";
engine::MethodResponse invalidArgumentsError(std::string code, std::optional<std::string> message,
                                             engine::Value details);

// Typed reading of one argument map, key by key. A key holding a value of
// another type counts as absent, as does a missing or null one. Numbers are
// checked before use: a real must be finite, an integer must fit 64 bits.
class ChannelArguments {
 public:
  explicit ChannelArguments(const engine::Value& arguments) : arguments_(arguments) {}

  std::optional<QString> text(std::string_view key) const;
  // A 64-bit float; an integer is accepted too (it is a number of the same meaning).
  std::optional<double> real(std::string_view key) const;
  // An integer; a float, even an integral one, is not.
  std::optional<std::int64_t> integer(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;

 private:
  const engine::Value& arguments_;
};

}  // namespace host
