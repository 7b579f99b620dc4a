// The core's own direct-LED factory, kept with the DirectLED class it builds
// so that the device core needs nothing of the C++ interface.

#include <memory>
#include <utility>

#include "device/BaseOrblineCore.hpp"
#include "pelix/direct_led.hpp"

namespace pelix::internal {

pelix::device::DirectLED BaseOrblineCore::CreateDirectLED(std::string_view zone,
                                                          std::size_t ledCount,
                                                          int fullRefreshInterval) {
    // The life, not the core: a DirectLED kept beyond the core then only
    // answers an error.
    auto send = [life = Life(), core = this](std::uint16_t zoneId, const std::uint8_t* data,
                                             std::size_t count, bool delta) -> pelix_error {
        return DeviceLife::Call(life, [&] {
            return static_cast<pelix_error>(core->SendDirectBuffer(zoneId, data, count, delta));
        });
    };
    return pelix::device::DirectLED(std::move(send), zone, ledCount, fullRefreshInterval);
}

}  // namespace pelix::internal
