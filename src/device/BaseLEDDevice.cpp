/*
 * Builds the LED and matrix commanders, each holding the send function through which its command
 * records leave the device.
 */
#include "device/BaseLEDDevice.hpp"

namespace pelix::internal {

void BaseLEDDevice::InitializeLEDCommanders(const LEDCommandSendFunction& sendFunction) {
    ledCommander = std::make_unique<LEDCommander>(sendFunction);
    matrixCommander = std::make_unique<MatrixCommander>(sendFunction);
}

}  // namespace pelix::internal
