#include "host/input/input_timing.h"

#include <thread>

namespace host {

double SystemInputTiming::systemUptime() const {
  // The monotonic clock counts from boot on Linux, as uptime does.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void SystemInputTiming::pause(std::chrono::microseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace host
