/*
 * Decides for each frame whether the wrapped buffer sends a full frame or goes through its regular
 * update path, counting the frames sent since the last full one. forceFullUpdate and reset restart
 * that count, and setFullRefreshInterval changes the period; an interval of zero or less turns
 * periodic full frames off.
 */
#include "device/DirectBufferManager.hpp"

#include <limits>

namespace pelix::internal {

DirectBufferManager::DirectBufferManager(std::string_view zoneName, std::size_t frameLength,
                                         std::int32_t fullRefreshInterval)
    : buffer(zoneName, frameLength), fullRefreshInterval(fullRefreshInterval) {}

DirectBufferManager::DirectBufferManager(std::uint16_t zoneId, std::size_t frameLength,
                                         std::int32_t fullRefreshInterval)
    : buffer(zoneId, frameLength), fullRefreshInterval(fullRefreshInterval) {}

std::vector<std::uint8_t> DirectBufferManager::update(const std::uint8_t* frame,
                                                      std::size_t length) {
    // With an interval of 3 and a previous frame kept, the three updates after a full frame raise
    // the count to 1, 2 and 3. The next call sees 3 >= 3 and sends a full frame.
    const bool fullDue = !buffer.hasPreviousBuffer() ||
                         (fullRefreshInterval > 0 && framesSinceFull >= fullRefreshInterval);
    if (fullDue) {
        framesSinceFull = 0;
        return buffer.forceFullUpdate(frame, length);
    }
    // Saturate: a stream that never forces a full frame may run for ever.
    if (framesSinceFull < std::numeric_limits<std::int32_t>::max()) {
        ++framesSinceFull;
    }
    return buffer.update(frame, length, true);
}

std::vector<std::uint8_t> DirectBufferManager::update(const std::vector<std::uint8_t>& frame) {
    return update(frame.data(), frame.size());
}

std::vector<std::uint8_t> DirectBufferManager::forceFullUpdate(const std::uint8_t* frame,
                                                               std::size_t length) {
    framesSinceFull = 0;
    return buffer.forceFullUpdate(frame, length);
}

// Restarts the count together with the buffer's own state.
void DirectBufferManager::reset() {
    buffer.reset();
    framesSinceFull = 0;
}

void DirectBufferManager::setFullRefreshInterval(std::int32_t frames) {
    fullRefreshInterval = frames;
}

}  // namespace pelix::internal
