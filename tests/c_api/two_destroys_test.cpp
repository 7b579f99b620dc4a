// Two threads inside passes of one device destroy it at the same time: a
// table's write under pelix_SetColor on one, a module callback under
// pelix_PollModules on the other. Each asker's call returns with the
// teardown done: the table closed, and the other's callback returned.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "foundation/IDCreator.hpp"
#include "pelix/pelix.h"
#include "support/FinishesWithin.hpp"
#include "support/PeerCodec.hpp"
#include "support/PeerSerialTable.hpp"
#include "support/TableAround.hpp"
#include "support/WaitUntil.hpp"

namespace two_destroys_test {

using namespace std::chrono_literals;
using pelix::test::finishesWithin;
using pelix::test::HandleOnPeer;
using pelix::test::PeerSerialTable;
using pelix::test::TableAround;
using pelix::test::waitUntil;

// Module name whose createId id tags the module data, so the poll runs the callback registered
// below.
constexpr const char* kModule = "temp";
// The race is run 30 times, each round with a fresh device, to meet more interleavings of the two
// destroys.
constexpr int kRounds = 30;

TEST(TwoDestroysInPasses, EachAskersCallReturnsWithTheTeardownDone) {
    for (int round = 0; round < kRounds; ++round) {
        // Tags any failure with the round it happened in.
        SCOPED_TRACE(round);
        HandleOnPeer device(pelix_CreateOrbline);
        PeerSerialTable inner(device.peer);
        TableAround counting(inner.table());
        const pelix_serial_io table = counting.table();
        ASSERT_EQ(pelix_ConnectIO_internal(&device.handle, &table), PELIX_OK);

        // Shared by the module callback and the table's write. They run on different threads, so
        // the counters are atomic.
        struct Shared {
            orb_base_t* handle = nullptr;
            std::atomic<int> inside{0};
            std::atomic<int> writeRunning{0};
            std::atomic<int> moduleRunning{0};
            // Both destroy once both are inside their passes.
            void meetAndDestroy() {
                // Each asker counts itself in and waits up to 5s for the other, so both destroys
                // are asked for while both passes run. After that wait each one destroys whether
                // or not the other arrived.
                ++inside;
                waitUntil([&] { return inside.load() >= 2; }, 5s);
                pelix_DestroyOrbline(handle);
            }
        } shared;
        shared.handle = &device.handle;
        ASSERT_EQ(pelix_RegisterModule(
                      &device.handle, kModule,
                      [](const char*, const std::uint8_t*, std::size_t, void* user) {
                          // moduleRunning is 1 exactly while this callback runs; the commander
                          // reads it once its own call has returned.
                          auto& s = *static_cast<Shared*>(user);
                          ++s.moduleRunning;
                          s.meetAndDestroy();
                          --s.moduleRunning;
                      },
                      &shared),
                  PELIX_OK);
        // Queued and flushed before the poller starts, so pelix_PollModules has data to hand to
        // the callback.
        const std::uint16_t id = pelix::internal::IDCreator::createId(kModule);
        device.peer.sendModuleData(pelix::test::moduleDataPayload({{id, {1, 2}}}));
        ASSERT_TRUE(device.peer.flush());

        // What each asker sees right when its call has returned.
        int closesAfterPoll = -1;
        int writeRunningAfterPoll = -1;
        int closesAfterCommand = -1;
        int moduleRunningAfterCommand = -1;
        // The whole race must end within 10s. A destroy that waited forever on the other asker's
        // pass fails here.
        finishesWithin(10s, "the two destroys", [&] {
            std::thread poller([&] {
                pelix_PollModules(&device.handle);
                // Read right after the poll returns: by then the stream must be closed and the
                // other thread's write finished.
                closesAfterPoll = counting.closes();
                writeRunningAfterPoll = shared.writeRunning;
            });
            std::thread commander([&] {
                // Arms the wrapped table with this thread's id, so the write that pelix_SetColor
                // makes on this thread runs the lambda inside it.
                counting.arm(
                    [&] {
                        ++shared.writeRunning;
                        shared.meetAndDestroy();
                        --shared.writeRunning;
                    },
                    std::this_thread::get_id());
                pelix_SetColor(&device.handle, "strip", {1, 2, 3});
                closesAfterCommand = counting.closes();
                moduleRunningAfterCommand = shared.moduleRunning;
            });
            poller.join();
            commander.join();
        });
        // A null internal shows the device was destroyed, whichever asker finished last.
        EXPECT_EQ(device.handle.internal, nullptr);
        EXPECT_EQ(closesAfterPoll, 1) << "torn down when the poll returned";
        EXPECT_EQ(closesAfterCommand, 1) << "torn down when the command returned";
        EXPECT_EQ(writeRunningAfterPoll, 0) << "the table's write had returned";
        EXPECT_EQ(moduleRunningAfterCommand, 0) << "the module callback had returned";
        // Stops at the first failing round instead of repeating the same failure in each later
        // round.
        if (HasFailure()) {
            break;
        }
    }
}

}  // namespace two_destroys_test
