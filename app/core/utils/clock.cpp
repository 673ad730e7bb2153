/*
 * Each clock reads its test source when one is set and the system clock otherwise. An empty
 * std::function tests false, so resetForTests brings back the system clocks. The sources are
 * function-local statics, created on first use whatever the order of static initialisation.
 */
#include "app/core/utils/clock.h"

namespace glidex {
namespace {
std::function<std::int64_t()>& wallSource() {
  static std::function<std::int64_t()> source;
  return source;
}
std::function<Clock::Monotonic()>& monotonicSource() {
  static std::function<Clock::Monotonic()> source;
  return source;
}
}  // namespace

std::int64_t Clock::wallMillis() {
  if (auto& source = wallSource()) return source();
  // Milliseconds since the system_clock epoch.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Clock::Monotonic Clock::monotonicNow() {
  if (auto& source = monotonicSource()) return source();
  return std::chrono::steady_clock::now();
}

void Clock::setWallMillisForTests(std::function<std::int64_t()> source) { wallSource() = std::move(source); }
void Clock::setMonotonicForTests(std::function<Monotonic()> source) { monotonicSource() = std::move(source); }
void Clock::resetForTests() {
  wallSource() = {};
  monotonicSource() = {};
}

}  // namespace glidex
