/*
 * Reads the service's ports, the local address override and the time scale from the process
 * environment into one process-wide RuntimeConfig. scaled() later divides timer intervals by that
 * scale.
 */
#include "app/core/utils/runtime_config.h"

#include <QtGlobal>
#include <cmath>

namespace glidex {
namespace {
std::uint16_t portFromEnv(const char* name, std::uint16_t fallback) {
  bool ok = false;
  const int value = qEnvironmentVariableIntValue(name, &ok);
  // An unset, non-numeric, zero or out-of-range value (e.g. 70000) keeps the default port.
  return (ok && value > 0 && value < 65536) ? static_cast<std::uint16_t>(value) : fallback;
}
}  // namespace

std::chrono::milliseconds RuntimeConfig::scaled(std::chrono::milliseconds interval) const {
  // A scale of 1 or less, NaN (which fails the comparison) or infinity leaves the interval
  // unchanged.
  if (!(timeScale > 1.0) || !std::isfinite(timeScale)) return interval;
  const auto shortened = static_cast<std::int64_t>(static_cast<double>(interval.count()) / timeScale);
  // For example, 2000 ms at scale 4 gives 500 ms. A result below 1 ms is raised to 1, so a timer
  // never gets a zero interval.
  return std::chrono::milliseconds(std::max<std::int64_t>(1, shortened));
}

RuntimeConfig RuntimeConfig::fromEnvironment() {
  RuntimeConfig config;
  config.controlPort = portFromEnv("GLIDEX_CONTROL_PORT", config.controlPort);
  config.streamPort = portFromEnv("GLIDEX_STREAM_PORT", config.streamPort);
  config.presencePort = portFromEnv("GLIDEX_PRESENCE_PORT", config.presencePort);
  if (qEnvironmentVariableIsSet("GLIDEX_LOCAL_ADDRESSES")) {
    // If the variable is set but empty, the result is an empty list, not nullopt.
    config.localAddressesOverride =
        qEnvironmentVariable("GLIDEX_LOCAL_ADDRESSES").split(',', Qt::SkipEmptyParts);
  }
  bool ok = false;
  const double scale = qEnvironmentVariable("GLIDEX_TIME_SCALE").toDouble(&ok);
  if (ok && std::isfinite(scale) && scale >= 1.0) config.timeScale = scale;
  return config;
}

RuntimeConfig& RuntimeConfig::current() {
  // The config is built on first use, so later environment changes are not seen. Tests may still
  // assign through the returned reference.
  static RuntimeConfig config = fromEnvironment();
  return config;
}

}  // namespace glidex
