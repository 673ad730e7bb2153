/*
 * The out-of-line constructor takes ownership of the volume control and the power actions.
 */
#include "host/linux/linux_system_actions.h"

namespace host::linux_desktop {

LinuxSystemActions::LinuxSystemActions(std::unique_ptr<PulseVolume> volume, std::unique_ptr<PowerActions> power)
    : volume_(std::move(volume)), power_(std::move(power)) {}

}  // namespace host::linux_desktop
