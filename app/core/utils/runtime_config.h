#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <optional>

namespace glidex {

// The constants of the control service. A user never changes them; tests do,
// through the process environment (read once) or by assigning RuntimeConfig::current():
//   GLIDEX_CONTROL_PORT, GLIDEX_STREAM_PORT, GLIDEX_PRESENCE_PORT   ports
//   GLIDEX_LOCAL_ADDRESSES   comma-separated IPv4 list used instead of the interfaces;
//                            presence is then sent to 127.0.0.255-style targets of it
//   GLIDEX_TIME_SCALE        a divisor applied to every timer interval (tests only)
struct RuntimeConfig {
  std::uint16_t controlPort = 8765;
  std::uint16_t streamPort = 8766;
  std::uint16_t presencePort = 8888;
  std::optional<QStringList> localAddressesOverride;
  double timeScale = 1.0;

  // An interval of the design, shortened by timeScale.
  std::chrono::milliseconds scaled(std::chrono::milliseconds interval) const;

  static RuntimeConfig& current();
  static RuntimeConfig fromEnvironment();
};

}  // namespace glidex
