#pragma once

// Decides frame by frame whether a direct-LED frame goes out full or as a
// delta: the first frame, and after a full frame every (interval + 1)th one
// when the interval is positive. No lock: one owner, one thread at a time.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "device/DirectLEDBuffer.hpp"

namespace pelix::internal {

class DirectBufferManager {
  public:
    DirectBufferManager(std::string_view zoneName, std::size_t frameLength,
                        std::int32_t fullRefreshInterval);
    DirectBufferManager(std::uint16_t zoneId, std::size_t frameLength,
                        std::int32_t fullRefreshInterval);

    // The SetDirectBuffer message for the frame, or empty when the buffer
    // refuses it. A refused frame still counts towards the next full frame.
    std::vector<std::uint8_t> update(const std::uint8_t* frame, std::size_t length);
    std::vector<std::uint8_t> update(const std::vector<std::uint8_t>& frame);
    // A full frame now; the count towards the next one starts again.
    std::vector<std::uint8_t> forceFullUpdate(const std::uint8_t* frame, std::size_t length);
    void reset();
    // 0 or less: no full frame is forced after the first. The count so far
    // is kept, so an interval at or below it makes the next frame full.
    void setFullRefreshInterval(std::int32_t frames);

  private:
    DirectLEDBuffer buffer;
    std::int32_t fullRefreshInterval;
    std::int32_t framesSinceFull = 0;
};

}  // namespace pelix::internal
