#pragma once

#include "engine/channels/value.h"

namespace host::testing {

// The display list of the simulated desktop when no configuration is given.
inline engine::Value defaultDisplayList() {
  engine::Value display = engine::Value::object();
  display["id"] = "1";
  display["name"] = "Built-in Retina Display";
  display["x"] = 0;
  display["y"] = 0;
  display["w"] = 1440;
  display["h"] = 900;
  display["scale"] = 2.0;
  display["pxW"] = 2880;
  display["pxH"] = 1800;
  display["primary"] = true;
  return engine::Value::array({display});
}

}  // namespace host::testing
