/*
 * Typed tests run on both OrblineCore and GlowmastCore and check the DirectLED objects a core
 * creates. Frames leave as direct-buffer commands. Once the core is destroyed, every update
 * answers false, also while another thread is streaming. The fixture owns a TestPeer and a heap
 * core so a test can destroy the core. connect hands the core a new peer stream and clears the
 * handshake traffic.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "device/BasePelixDevice.hpp"
#include "device/GlowmastCore.hpp"
#include "device/OrblineCore.hpp"
#include "pelix/direct_led.hpp"
#include "support/Bytes.hpp"
#include "support/TestPeer.hpp"

namespace {

using pelix::internal::BasePelixDevice;
using pelix::internal::GlowmastCore;
using pelix::internal::OrblineCore;
using pelix::test::Bytes;
using pelix::test::fromHex;
using pelix::test::TestPeer;
using pelix::test::toHex;
using pelix::test::TransmissionType;

template <typename Core>
class CoreDirectLED : public ::testing::Test {
  protected:
    void connect() {
        // release leaves the stream to the core, and the peer's unique_ptr no longer frees it.
        ASSERT_TRUE(static_cast<BasePelixDevice&>(*core).Connect(peer.newStream().release()));
        ASSERT_TRUE(peer.flush());
        peer.clearReceived();
    }

    // Flushes, returns the payload of every command received since the last call, then clears the
    // peer's record.
    std::vector<Bytes> sentCommands() {
        EXPECT_TRUE(peer.flush());
        std::vector<Bytes> out;
        for (const auto& m : peer.messages()) {
            EXPECT_EQ(m.type, TransmissionType::Command);
            out.push_back(m.payload);
        }
        peer.clearReceived();
        return out;
    }

    TestPeer peer;
    std::unique_ptr<Core> core = std::make_unique<Core>();
};

using Models = ::testing::Types<OrblineCore, GlowmastCore>;
TYPED_TEST_SUITE(CoreDirectLED, Models);

TYPED_TEST(CoreDirectLED, FramesGoOutAsDirectBufferCommands) {
    this->connect();
    auto led = this->core->CreateDirectLED("zone1", 2, 0);
    ASSERT_TRUE(led.IsInitialized());
    const Bytes a = {1, 2, 3, 4, 5, 6};
    const Bytes b = {1, 2, 3, 4, 5, 7};
    ASSERT_TRUE(led.UpdateRaw(a.data(), a.size()));
    ASSERT_TRUE(led.UpdateRaw(b.data(), b.size()));

    const auto commands = this->sentCommands();
    ASSERT_EQ(commands.size(), 2u);
    // Two frames that differ only in their last byte both send a command, and the second command
    // differs from the first in more than that byte.
    EXPECT_EQ(toHex(commands[0]), toHex(fromHex("01 0A 4F 24 08 00 00 01 02 03 04 05 06 00 00")));
    EXPECT_EQ(toHex(commands[1]), toHex(fromHex("01 0A 4F 24 08 00 80 00 00 00 00 00 01 00 00")));
}

TYPED_TEST(CoreDirectLED, UpdatesAnswerFalseOnceTheCoreIsGone) {
    auto led = this->core->CreateDirectLED("zone1", 2, 0);
    const Bytes a = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(led.UpdateRaw(a.data(), a.size())) << "sending needs no connection";
    // After the core is gone, plain and full updates both answer false, while the led object stays
    // initialised.
    this->core.reset();
    EXPECT_FALSE(led.UpdateRaw(a.data(), a.size()));
    EXPECT_FALSE(led.ForceFullUpdateRaw(a.data(), a.size()));
    EXPECT_TRUE(led.IsInitialized()) << "the object itself is still whole";
}

// The core may go while another thread streams to it: the stream stops with
// false, and no send reaches a half-destroyed core.
TYPED_TEST(CoreDirectLED, CoreDestroyedWhileAnotherThreadStreams) {
    this->connect();
    auto led = this->core->CreateDirectLED("zone1", 4, 3);
    std::atomic<int> frames{0};
    std::atomic<bool> refused{false};
    std::thread streamer([&] {
        Bytes f(12, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            // The first byte carries the running frame count, so consecutive frames differ.
            f[0] = static_cast<std::uint8_t>(frames.load());
            if (!led.UpdateRaw(f.data(), f.size())) {
                refused = true;
                return;
            }
            ++frames;
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waiting for at least 20 frames makes the core go mid-stream. The 20-second deadlines keep
    // both loops bounded.
    while (frames.load() < 20 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    this->core.reset();
    streamer.join();
    EXPECT_GE(frames.load(), 20);
    // The streamer must have stopped because an update was refused, not because its deadline ran
    // out.
    EXPECT_TRUE(refused.load());
}

}  // namespace
