/*
 * Disconnects on destruction and hands device restarts, with their delay, to
 * BasePelixDevice::Restart.
 */
#include "device/OrblineCore.hpp"

namespace pelix::internal {

OrblineCore::~OrblineCore() {
    Disconnect();
}

void OrblineCore::RestartDevice(std::uint32_t delayMs) {
    BasePelixDevice::Restart(delayMs);
}

}  // namespace pelix::internal
