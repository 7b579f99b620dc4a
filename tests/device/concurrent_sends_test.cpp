// LED commands and direct-buffer frames (three packets each) sent from
// several threads through one core: each transmission reaches the device
// whole, and each thread's sends arrive in the order it made them.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "CoreOnPeer.hpp"
#include "device/OrblineCore.hpp"
#include "foundation/IDCreator.hpp"
#include "support/Bytes.hpp"

namespace {

using pelix::internal::IDCreator;
using pelix::internal::OrblineCore;
using pelix::test::Bytes;
using pelix::test::CoreOnPeer;

constexpr int kThreads = 4;
constexpr int kSendsPerThread = 40;
constexpr std::size_t kFrame = 600;  // three packets; no two neighbours equal, so not compressed

// Frame bytes that name their thread and send number in the first two.
Bytes frameOf(int thread, int send) {
    Bytes b(kFrame);
    b[0] = static_cast<std::uint8_t>(thread);
    b[1] = static_cast<std::uint8_t>(send);
    for (std::size_t i = 2; i < kFrame; ++i) {
        b[i] = static_cast<std::uint8_t>(i * 13 + static_cast<std::size_t>(thread) * 71);
    }
    return b;
}

TEST(ConcurrentSends, EachTransmissionArrivesWholeAndInItsThreadsOrder) {
    CoreOnPeer<OrblineCore> link;
    ASSERT_TRUE(link.connect());
    const std::uint16_t zone = IDCreator::createId("zone1");

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string name = "zone" + std::to_string(t);
            for (int k = 0; k < kSendsPerThread; ++k) {
                if (k % 2 == 0) {
                    // The colour carries the thread and the send number.
                    link.core.SetColor(
                        name, {static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(k), 0x55});
                } else {
                    const Bytes frame = frameOf(t, k);
                    link.core.SendDirectBuffer(zone, frame.data(), frame.size(), false);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }

    const std::vector<Bytes> commands = link.sentCommands();
    ASSERT_EQ(commands.size(), static_cast<std::size_t>(kThreads * kSendsPerThread));
    std::map<int, int> next;  // per thread, the send number expected next
    for (const Bytes& c : commands) {
        int thread = -1;
        int send = -1;
        if (c.size() == 7 && c[0] == 1 && c[1] == 2) {
            thread = c[4];
            send = c[5];
            const std::uint16_t id = IDCreator::createId("zone" + std::to_string(thread));
            EXPECT_EQ(c[2] | c[3] << 8, id);
            EXPECT_EQ(c[6], 0x55);
        } else {
            ASSERT_EQ(c.size(), 7 + kFrame) << "a command arrived cut or mixed";
            ASSERT_EQ(c[1], 10);
            thread = c[7];
            send = c[8];
            ASSERT_LT(thread, kThreads);
            EXPECT_EQ(Bytes(c.begin() + 7, c.end()), frameOf(thread, send))
                << "a frame arrived mixed with another";
        }
        ASSERT_GE(thread, 0);
        ASSERT_LT(thread, kThreads);
        EXPECT_EQ(send, next[thread]) << "thread " << thread << " out of order";
        next[thread] = send + 1;
    }
}

}  // namespace
