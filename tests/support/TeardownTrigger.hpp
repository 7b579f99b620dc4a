#pragma once

// The bytes of the teardown tests: an event of type kTeardownTrigger that the
// test's callback acts on, followed in the same write by eight heartbeats, so
// that more frames wait in the framer while the callback tears down.

#include <cstdint>

#include "pelix/pelix_types.h"
#include "support/PeerCodec.hpp"

namespace pelix::test {

constexpr std::uint32_t kTeardownTrigger = 256;

inline Bytes teardownTriggerAndTail() {
    Bytes bytes = encodeTransmission(TransmissionType::Event, eventPayload(kTeardownTrigger));
    for (int i = 0; i < 8; ++i) {
        const Bytes heartbeat = encodeTransmission(TransmissionType::Event,
                                                   eventPayload(PELIX_EVENT_HEARTBEAT, {1, 1}));
        bytes.insert(bytes.end(), heartbeat.begin(), heartbeat.end());
    }
    return bytes;
}

}  // namespace pelix::test
