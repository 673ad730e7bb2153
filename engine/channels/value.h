#pragma once

#include <nlohmann/json.hpp>

namespace engine {

// A value carried by a method channel: null, bool, integer, float, UTF-8 text,
// byte array (the binary kind), list or map with text keys. Keys keep their
// insertion order and integers stay apart from floats, as the wire formats need.
using Value = nlohmann::ordered_json;
using Bytes = Value::binary_t;

}  // namespace engine
