#pragma once

// A C++ device object of one model connected over byte-stream tables whose
// far end is the test peer. The device goes first, then its tables, then the
// peer; every table made stays alive till then.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "pelix/device.hpp"
#include "support/PeerSerialTable.hpp"

namespace pelix::test {

template <typename Model>
struct DeviceOnPeer {
    TestPeer peer;
    std::vector<std::unique_ptr<PeerSerialTable>> tables;
    std::optional<Model> device{std::in_place};

    ~DeviceOnPeer() { device.reset(); }

    // Connects over a new table; then forgets the handshake traffic.
    pelix_error connect() {
        tables.push_back(std::make_unique<PeerSerialTable>(peer));
        const pelix_error result = device->Connect(tables.back()->table());
        peer.flush();
        peer.clearReceived();
        return result;
    }
    PeerSerialTable& table() { return *tables.back(); }

    // Everything the host sent since connect (or the last call), decoded.
    std::vector<HostMessage> sent() {
        EXPECT_TRUE(peer.flush());
        EXPECT_EQ(peer.decodeErrors(), 0);
        std::vector<HostMessage> messages = peer.messages();
        peer.clearReceived();
        return messages;
    }
    // The payloads of the commands sent since the last call.
    std::vector<Bytes> commands() {
        std::vector<Bytes> out;
        for (const HostMessage& m : sent()) {
            EXPECT_EQ(m.type, TransmissionType::Command);
            out.push_back(m.payload);
        }
        return out;
    }
};

}  // namespace pelix::test
