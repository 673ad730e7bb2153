#pragma once

#include <chrono>

namespace host {

// The clocks and pauses of input injection: system uptime for click counting,
// the system's double-click interval, and the waits inside key taps and typed
// characters (which block the host thread, never the library's).
class InputTiming {
 public:
  virtual ~InputTiming() = default;
  // Seconds since the system started.
  virtual double systemUptime() const = 0;
  // Longest gap, in seconds, between two clicks of one sequence.
  virtual double doubleClickInterval() const = 0;
  virtual void pause(std::chrono::microseconds duration) = 0;
};

// The machine's monotonic clock, the usual half-second interval, real sleeps.
class SystemInputTiming final : public InputTiming {
 public:
  static constexpr double kDoubleClickInterval = 0.5;

  double systemUptime() const override;
  double doubleClickInterval() const override { return kDoubleClickInterval; }
  void pause(std::chrono::microseconds duration) override;
};

}  // namespace host
