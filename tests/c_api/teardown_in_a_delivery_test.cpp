// A disconnect or destroy asked for in an event callback, carried out on the
// receive thread inside the stream's delivery, while another thread's send
// is in the table's write waiting for the one lock the table holds across
// that delivery: the teardown must not wait for the write, and the write,
// once it returns, lets the stream go.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "foundation/IDCreator.hpp"
#include "pelix/pelix.h"
#include "support/FinishesWithin.hpp"
#include "support/OneLockTable.hpp"
#include "support/PeerCodec.hpp"
#include "support/PeerSerialTable.hpp"
#include "support/WaitUntil.hpp"

namespace teardown_in_a_delivery_test {

using namespace std::chrono_literals;
using pelix::test::HandleOnPeer;
using pelix::test::OneLockTable;
using pelix::test::PeerSerialTable;
using pelix::test::returnsWithin;
using pelix::test::waitUntil;

// Module name whose IDCreator::createId id tags the module data the peer sends, so that data
// reaches the callback registered under this name.
constexpr const char* kModule = "temp";

// Which teardown the event callback asks for while the delivery holds the table's lock.
enum class Action { Disconnect, Destroy };
// Where the waiting send runs: on a plain thread of its own, or inside the module callback that
// pelix_PollModules runs on that thread.
enum class Writer { ApplicationThread, ModuleCallback };

struct Case {
    const char* name;
    Action action;
    Writer writer;
};

class TeardownInADelivery : public ::testing::TestWithParam<Case> {};

// The lambda turns each case's name into the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Cases, TeardownInADelivery,
                         ::testing::Values(Case{"DisconnectWhileACommandWaits", Action::Disconnect,
                                                Writer::ApplicationThread},
                                           Case{"DestroyWhileACommandWaits", Action::Destroy,
                                                Writer::ApplicationThread},
                                           Case{"DestroyWhileAModuleCallbacksCommandWaits",
                                                Action::Destroy, Writer::ModuleCallback}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(TeardownInADelivery, DoesNotWaitForTheWriteWhichLetsTheStreamGo) {
    const Case& c = GetParam();
    // The library gets only locked's table. That table wraps the peer-backed one, so each write
    // and each delivery passes through OneLockTable.
    HandleOnPeer device(pelix_CreateOrbline);
    PeerSerialTable inner(device.peer);
    OneLockTable locked(inner.table());
    const pelix_serial_io table = locked.table();
    orb_base_t* const handle = &device.handle;
    ASSERT_EQ(pelix_ConnectIO_internal(handle, &table), PELIX_OK);

    // Only false calls are counted: a Disconnect must bring exactly 1 and a Destroy 0.
    std::atomic<int> heardFalse{0};
    pelix_SetConnectionStateCallback(
        handle,
        [](bool connected, void* user) {
            if (!connected) {
                ++*static_cast<std::atomic<int>*>(user);
            }
        },
        &heardFalse);

    // Shared by the event callback, the writer and the test body. Each flag that another thread
    // polls is atomic.
    struct Shared {
        OneLockTable* table = nullptr;
        Action action = Action::Disconnect;
        orb_base_t* handle = nullptr;
        std::atomic<bool> armed{true};
        std::atomic<bool> delivering{false};  // the event callback holds the table's lock
        std::atomic<bool> asked{false};
        std::atomic<bool> sent{false};
    } shared;
    shared.table = &locked;
    shared.action = c.action;
    shared.handle = handle;

    ASSERT_EQ(pelix_AddEventHandler(
                  handle,
                  [](pelix_event* event, void* user) {
                      auto& s = *static_cast<Shared*>(user);
                      // exchange(false) lets only the first custom event act, so later deliveries
                      // leave the handle alone.
                      if (event->type != PELIX_EVENT_CUSTOM || !s.armed.exchange(false)) {
                          return;
                      }
                      s.delivering = true;
                      // writersWaiting() > 0 means the send is already blocked on the lock this
                      // delivery holds, so the teardown below is asked for while that write waits.
                      EXPECT_TRUE(waitUntil([&] { return s.table->writersWaiting() > 0; }));
                      if (s.action == Action::Disconnect) {
                          // Must return without waiting for the blocked write. The write needs the
                          // lock this delivery keeps until the callback returns, so waiting would
                          // stall both threads.
                          EXPECT_EQ(pelix_Disconnect(s.handle), PELIX_OK);
                      } else {
                          pelix_DestroyOrbline(s.handle);
                      }
                      s.asked = true;
                  },
                  &shared),
              PELIX_OK);
    // Sends once the event callback holds the table's lock.
    const auto send = [](Shared& s) {
        // The send starts only once delivering is set, so its write is the one that queues behind
        // the delivery's lock.
        EXPECT_TRUE(waitUntil([&] { return s.delivering.load(); }));
        pelix_SetColor(s.handle, "strip", {1, 2, 3});
        s.sent = true;
    };
    // Same send as above, run from inside the module callback, so pelix_PollModules is the call
    // around the waiting write.
    ASSERT_EQ(pelix_RegisterModule(
                  handle, kModule,
                  [](const char*, const std::uint8_t*, std::size_t, void* user) {
                      auto& s = *static_cast<Shared*>(user);
                      EXPECT_TRUE(waitUntil([&] { return s.delivering.load(); }));
                      pelix_SetColor(s.handle, "strip", {1, 2, 3});
                      s.sent = true;
                  },
                  &shared),
              PELIX_OK);

    std::thread writer;
    if (c.writer == Writer::ApplicationThread) {
        writer = std::thread([&] { send(shared); });
    } else {
        // The payload carries this id so the poll hands it to the registered callback. It is
        // flushed before the poll starts, so the data is already in.
        const std::uint16_t id = pelix::internal::IDCreator::createId(kModule);
        device.peer.sendModuleData(pelix::test::moduleDataPayload({{id, {1, 2}}}));
        ASSERT_TRUE(device.peer.flush());
        writer = std::thread([&] { pelix_PollModules(handle); });
    }
    // Delivered on the receive thread, this event fires the armed event callback.
    device.peer.sendEvent(PELIX_EVENT_CUSTOM);
    // If the teardown waited for the write, the two threads would each wait on the other, and this
    // check would fail after 10s.
    returnsWithin(10s, "the teardown and the command", [&] { return shared.asked && shared.sent; });
    writer.join();
    ASSERT_TRUE(device.peer.flush());

    // The stream closes exactly once, after the write has returned and let go of it.
    EXPECT_TRUE(waitUntil([&] { return locked.closes() == 1; }))
        << "the write, once returned, lets the stream go";
    if (c.action == Action::Disconnect) {
        // After a Disconnect the handle reads as not connected, and the state callback hears false
        // once.
        EXPECT_FALSE(pelix_IsConnected(handle));
        EXPECT_TRUE(waitUntil([&] { return heardFalse == 1; }));
    } else {
        // A Destroy clears internal and, unlike a Disconnect, calls the state callback with
        // nothing.
        EXPECT_EQ(device.handle.internal, nullptr);
        EXPECT_EQ(heardFalse, 0);
    }
    // A last destroy must not close the stream a second time.
    pelix_DestroyOrbline(handle);
    EXPECT_EQ(locked.closes(), 1);
}

}  // namespace teardown_in_a_delivery_test
