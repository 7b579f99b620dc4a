#pragma once

// The send step of a C direct-LED object, apart from the object so that it
// can run against any core.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/DirectBufferManager.hpp"
#include "device/DirectLEDBuffer.hpp"
#include "pelix/pelix_types.h"
#include "protocol/CommandBuilder.hpp"

namespace pelix_c_sdk::internal {

// Most LEDs a direct-LED object may have: the padded frame of one more would
// not fit one transmission.
constexpr std::size_t kMaxDirectLEDs = pelix::internal::DirectLEDBuffer::kMaxFrameLength / 3;

// Turns the frame into the manager's next message (full when `full`, else as
// the manager decides) and sends that message's zone, flags and pixel bytes
// through core.SendDirectBuffer. When the core refuses the frame the
// manager forgets its previous frame: the device never got this one, so the
// next frame must go out full, not as a delta against it. 6 when the
// manager makes no usable message; otherwise the core's answer.
template <typename Core>
pelix_error sendDirectFrame(Core& core, pelix::internal::DirectBufferManager& manager,
                            const std::vector<std::uint8_t>& frame, bool full) {
    namespace Command = pelix::internal::Command;
    constexpr std::size_t kHead = Command::kCommandHeaderSize + Command::kDirectBufferBodyHeadSize;
    const std::vector<std::uint8_t> message =
        full ? manager.forceFullUpdate(frame.data(), frame.size()) : manager.update(frame);
    if (message.size() < kHead) {
        return PELIX_ERR_INTERNAL;
    }
    const auto zoneId = static_cast<std::uint16_t>(message[2] | (message[3] << 8));
    const bool delta = (message[kHead - 1] & Command::kDirectBufferDeltaFlag) != 0;
    const int result =
        core.SendDirectBuffer(zoneId, message.data() + kHead, message.size() - kHead, delta);
    if (result != PELIX_OK) {
        manager.reset();
    }
    return static_cast<pelix_error>(result);
}

}  // namespace pelix_c_sdk::internal
