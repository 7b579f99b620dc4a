#pragma once

// A device-model core connected to the scripted device peer, and what the
// peer received from it.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "device/BasePelixDevice.hpp"
#include "support/TestPeer.hpp"

namespace pelix::test {

// The peer is declared first, so the core (which disconnects in its
// destructor) goes before it.
template <typename Core>
struct CoreOnPeer {
    TestPeer peer;
    Core core;

    // Connects through the device base and forgets the handshake traffic.
    bool connect() {
        auto& device = static_cast<internal::BasePelixDevice&>(core);
        const bool ok = device.Connect(peer.newStream().release());
        peer.flush();
        peer.clearReceived();
        return ok;
    }

    // Every transmission the host sent since connect (or the last call).
    // The host writes synchronously, so everything sent before this call is
    // in it.
    std::vector<HostMessage> sent() {
        EXPECT_TRUE(peer.flush());
        EXPECT_EQ(peer.decodeErrors(), 0);
        auto messages = peer.messages();
        peer.clearReceived();
        return messages;
    }

    // The payloads of the sent transmissions, all expected to be commands.
    std::vector<Bytes> sentCommands() {
        std::vector<Bytes> out;
        for (const HostMessage& m : sent()) {
            EXPECT_EQ(m.type, TransmissionType::Command);
            out.push_back(m.payload);
        }
        return out;
    }

    // Delivers everything the peer queued so far to the host.
    void deliver() { ASSERT_TRUE(peer.flush()); }
};

}  // namespace pelix::test
