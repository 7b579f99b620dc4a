// The core's own direct-LED factory, kept with the DirectLED class it builds
// so that the device core needs nothing of the C++ interface.

#include <memory>
#include <shared_mutex>
#include <utility>

#include "device/BaseOrblineCore.hpp"
#include "pelix/direct_led.hpp"

namespace pelix::internal {

pelix::device::DirectLED BaseOrblineCore::CreateDirectLED(std::string_view zone,
                                                          std::size_t ledCount,
                                                          int fullRefreshInterval) {
    // Weak: a DirectLED kept beyond the core must not keep its link alive
    // for ever, nor reach the core once it is gone.
    std::weak_ptr<CoreLink> link = directLedLink;
    auto send = [link = std::move(link)](std::uint16_t zoneId, const std::uint8_t* data,
                                         std::size_t count, bool delta) -> pelix_error {
        const std::shared_ptr<CoreLink> alive = link.lock();
        if (!alive) {
            return PELIX_ERR_INVALID_HANDLE;
        }
        std::shared_lock<std::shared_mutex> lock(alive->mutex);
        if (alive->core == nullptr) {
            return PELIX_ERR_INVALID_HANDLE;
        }
        return static_cast<pelix_error>(alive->core->SendDirectBuffer(zoneId, data, count, delta));
    };
    return pelix::device::DirectLED(std::move(send), zone, ledCount, fullRefreshInterval);
}

}  // namespace pelix::internal
