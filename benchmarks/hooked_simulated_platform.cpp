/*
 * Sets up a simulated desktop with one very wide screen and the cursor at its left edge, and lets
 * an optional hook see each input event before the desktop's queue gets it.
 */
#include "benchmarks/hooked_simulated_platform.h"

namespace bench {

HookedSimulatedPlatform::HookedSimulatedPlatform() {
  desktop_.simulatedDisplays().setScreens({{1, "Wide", {0, 0, 4'000'000, 1000}, 1.0}});
  desktop_.simulatedCursor().moveTo({0, 500});
}

void HookedSimulatedPlatform::Poster::post(const host::platform::InputEvent& event) {
  // The hook runs first and only when set, so it sees each event before the desktop does.
  if (owner_.onPost) owner_.onPost(event);
  owner_.desktop_.inputEvents().post(event);
}

}  // namespace bench
