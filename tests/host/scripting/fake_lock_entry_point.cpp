// A stand-in for the system's lock entry point: a test loads this library into
// the process's global scope and counts the calls.
#include <atomic>

namespace {
std::atomic<int> calls{0};
}  // namespace

extern "C" __attribute__((visibility("default"))) int SACLockScreenImmediate() {
  ++calls;
  return 0;
}

extern "C" __attribute__((visibility("default"))) int glidexFakeLockCalls() { return calls.load(); }
