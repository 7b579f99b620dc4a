// A disconnect or destroy asked for inside a pass (a module callback, an
// event callback, an application table's write) while other threads keep
// using the device: never carried out while that pass runs, and done when
// the library call around the pass returns.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "foundation/IDCreator.hpp"
#include "pelix/pelix.h"
#include "support/FinishesWithin.hpp"
#include "support/PeerCodec.hpp"
#include "support/PeerSerialTable.hpp"
#include "support/WaitUntil.hpp"

namespace {

using namespace std::chrono_literals;
using pelix::test::finishesWithin;
using pelix::test::HandleOnPeer;
using pelix::test::PeerSerialTable;
using pelix::test::waitUntil;

constexpr const char* kModule = "temp";
// How long the pass runs on after asking: long enough for the other users
// of the device to end many stretches of their own meanwhile.
constexpr auto kRunOn = 100ms;

enum class Where { ModuleCallback, EventCallback, TableWrite };
enum class Action { Disconnect, Destroy };

// An application's table around a peer's table: counts what the library
// does with the stream, and asks for the teardown from the write of one
// thread, once armed.
struct CountingTable {
    const pelix_serial_io* inner = nullptr;
    std::atomic<int> readCallbackClears{0};
    std::atomic<int> closes{0};
    std::atomic<bool> armed{false};
    std::atomic<std::thread::id> armedThread{};
    std::function<void()> onArmedWrite;

    static CountingTable& of(void* user) { return *static_cast<CountingTable*>(user); }
    static void write(void* user, const std::uint8_t* data, std::size_t length) {
        CountingTable& t = of(user);
        t.inner->write_all(t.inner->user, data, length);
        if (std::this_thread::get_id() == t.armedThread && t.armed.exchange(false)) {
            t.onArmedWrite();
        }
    }
    static void setReadCallback(void* user, pelix_serial_read_callback cb, void* ctx) {
        CountingTable& t = of(user);
        if (cb == nullptr) {
            ++t.readCallbackClears;
        }
        t.inner->set_read_callback(t.inner->user, cb, ctx);
    }
    static void close(void* user) {
        CountingTable& t = of(user);
        t.inner->close(t.inner->user);
        ++t.closes;
    }
    pelix_serial_io table() {
        return pelix_serial_io{&write, &write, &setReadCallback, &close, this};
    }
};

struct Case {
    const char* name;
    Where where;
    Action action;
};

class TeardownAskedInAPass : public ::testing::TestWithParam<Case> {};

INSTANTIATE_TEST_SUITE_P(
    Passes, TeardownAskedInAPass,
    ::testing::Values(Case{"ModuleCallbackDisconnects", Where::ModuleCallback, Action::Disconnect},
                      Case{"ModuleCallbackDestroys", Where::ModuleCallback, Action::Destroy},
                      Case{"EventCallbackDisconnects", Where::EventCallback, Action::Disconnect},
                      Case{"EventCallbackDestroys", Where::EventCallback, Action::Destroy},
                      Case{"TableWriteDisconnects", Where::TableWrite, Action::Disconnect},
                      Case{"TableWriteDestroys", Where::TableWrite, Action::Destroy}),
    [](const auto& info) { return std::string(info.param.name); });

// While the pass runs on, the receive thread delivers heartbeats and another
// thread sends direct-LED frames: each of their stretches ends meanwhile,
// and none of them may carry out the teardown this pass asked for.
TEST_P(TeardownAskedInAPass, IsDoneWhenTheCallAroundItReturnsAndNotBefore) {
    const Case& c = GetParam();
    HandleOnPeer device(pelix_CreateOrbline);
    PeerSerialTable inner(device.peer);
    CountingTable counting;
    counting.inner = &inner.table();
    const pelix_serial_io table = counting.table();
    ASSERT_EQ(pelix_ConnectIO_internal(&device.handle, &table), PELIX_OK);

    std::atomic<int> heardFalse{0};
    pelix_SetConnectionStateCallback(
        &device.handle,
        [](bool connected, void* user) {
            if (!connected) {
                ++*static_cast<std::atomic<int>*>(user);
            }
        },
        &heardFalse);

    // What the pass saw once it had run on after asking.
    struct Seen {
        std::atomic<bool> done{false};
        int closes = -1;
        int clears = -1;
        int heardFalse = -1;
    } seen;
    orb_base_t* const handle = &device.handle;
    const auto askAndRunOn = [&] {
        if (c.action == Action::Disconnect) {
            EXPECT_EQ(pelix_Disconnect(handle), PELIX_OK);
        } else {
            pelix_DestroyOrbline(handle);
        }
        std::this_thread::sleep_for(kRunOn);
        seen.closes = counting.closes;
        seen.clears = counting.readCallbackClears;
        seen.heardFalse = heardFalse;
        seen.done = true;
    };

    // Event callbacks running now, and whether one started after the asking
    // call had returned.
    struct Events {
        std::atomic<int> running{0};
        std::atomic<bool> callReturned{false};
        std::atomic<bool> startedLate{false};
        std::atomic<bool> armed{false};
        std::function<void()> act;
    } events;
    pelix_AddEventHandler(
        handle,
        [](pelix_event* event, void* user) {
            auto& e = *static_cast<Events*>(user);
            ++e.running;
            if (e.callReturned) {
                e.startedLate = true;
            }
            if (event->type == PELIX_EVENT_CUSTOM && e.armed.exchange(false)) {
                e.act();
            }
            --e.running;
        },
        &events);
    events.act = askAndRunOn;

    struct Module {
        std::function<void()> act;
        std::atomic<bool> armed{true};
    } module;
    module.act = askAndRunOn;
    ASSERT_EQ(pelix_RegisterModule(
                  handle, kModule,
                  [](const char*, const std::uint8_t*, std::size_t, void* user) {
                      auto& m = *static_cast<Module*>(user);
                      if (m.armed.exchange(false)) {
                          m.act();
                      }
                  },
                  &module),
              PELIX_OK);

    pelix_direct_led_impl* led = nullptr;
    ASSERT_EQ(pelix_DirectLEDCreate(handle, "strip", 4, 0, &led), PELIX_OK);
    std::atomic<bool> stop{false};
    std::thread frames([&] {
        const pelix_color colors[4] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
        while (!stop) {
            pelix_DirectLEDUpdate(led, colors, 4);
            std::this_thread::sleep_for(1ms);
        }
    });
    std::thread heartbeats([&] {
        while (!stop) {
            device.peer.sendHeartbeat(0);
            std::this_thread::sleep_for(2ms);
        }
    });

    switch (c.where) {
        case Where::ModuleCallback: {
            const std::uint16_t id = pelix::internal::IDCreator::createId(kModule);
            device.peer.sendModuleData(pelix::test::moduleDataPayload({{id, {1, 2}}}));
            ASSERT_TRUE(device.peer.flush());
            finishesWithin(10s, "pelix_PollModules", [&] {
                EXPECT_EQ(pelix_PollModules(handle), PELIX_OK);
                events.callReturned = true;
            });
            break;
        }
        case Where::EventCallback:
            events.armed = true;
            device.peer.sendEvent(PELIX_EVENT_CUSTOM);
            // The receive pass is the call around it: no application call
            // returns, so the teardown is awaited.
            ASSERT_TRUE(waitUntil(
                [&] {
                    return seen.done && counting.closes == 1 &&
                           (c.action == Action::Destroy || heardFalse == 1);
                },
                10s));
            events.callReturned = true;
            break;
        case Where::TableWrite:
            finishesWithin(10s, "pelix_SetColor", [&] {
                counting.onArmedWrite = askAndRunOn;
                counting.armedThread = std::this_thread::get_id();
                counting.armed = true;
                EXPECT_EQ(pelix_SetColor(handle, "strip", {1, 2, 3}), PELIX_OK);
                events.callReturned = true;
            });
            break;
    }
    // Right at the return: nothing read or written after this.
    const int closesAtReturn = counting.closes;
    const int heardFalseAtReturn = heardFalse;
    const int runningAtReturn = events.running;

    ASSERT_TRUE(seen.done);
    EXPECT_EQ(seen.closes, 0) << "not torn down while the pass ran";
    EXPECT_EQ(seen.clears, 0) << "the stream was not even unwired meanwhile";
    EXPECT_EQ(seen.heardFalse, 0);
    EXPECT_EQ(closesAtReturn, 1) << "torn down once the call around the pass returned";
    EXPECT_EQ(heardFalseAtReturn, c.action == Action::Disconnect ? 1 : 0);
    if (c.action == Action::Destroy) {
        EXPECT_EQ(device.handle.internal, nullptr);
        EXPECT_EQ(runningAtReturn, 0) << "no callback of a destroyed device still runs";
    } else {
        EXPECT_FALSE(pelix_IsConnected(handle));
    }

    stop = true;
    frames.join();
    heartbeats.join();
    EXPECT_FALSE(events.startedLate) << "no event callback starts after the call has returned";
    EXPECT_EQ(counting.closes, 1);
    pelix_DirectLEDDestroy(led);
    pelix_DestroyOrbline(handle);
}

}  // namespace

// ---- A connect whose own table asks for a teardown ----

class ConnectWhoseTableAsksForATeardown : public ::testing::TestWithParam<Action> {};

INSTANTIATE_TEST_SUITE_P(Actions, ConnectWhoseTableAsksForATeardown,
                         ::testing::Values(Action::Disconnect, Action::Destroy),
                         [](const auto& info) {
                             return std::string(info.param == Action::Disconnect ? "Disconnect"
                                                                                 : "Destroy");
                         });

// The handshake's answer is in before the table asks: the connect still
// answers 5, since the connection it made does not outlive the call.
TEST_P(ConnectWhoseTableAsksForATeardown, AnswersFiveEvenWhenTheAnswerCameFirst) {
    HandleOnPeer device(pelix_CreateOrbline);
    PeerSerialTable inner(device.peer);
    CountingTable counting;
    counting.inner = &inner.table();
    counting.onArmedWrite = [&] {
        // The answer reaches the host's read callback, and so the waiting
        // handshake, before the teardown is asked for.
        ASSERT_TRUE(device.peer.waitForRequests(1));
        ASSERT_TRUE(device.peer.flush());
        if (GetParam() == Action::Disconnect) {
            EXPECT_EQ(pelix_Disconnect(&device.handle), PELIX_OK);
        } else {
            pelix_DestroyOrbline(&device.handle);
        }
    };
    const pelix_serial_io table = counting.table();
    int result = -1;
    finishesWithin(10s, "the connect", [&] {
        counting.armedThread = std::this_thread::get_id();
        counting.armed = true;
        result = pelix_ConnectIO_internal(&device.handle, &table);
    });
    EXPECT_EQ(result, PELIX_ERR_IO);
    EXPECT_EQ(counting.closes, 1);
    if (GetParam() == Action::Destroy) {
        EXPECT_EQ(device.handle.internal, nullptr);
    } else {
        EXPECT_FALSE(pelix_IsConnected(&device.handle));
    }
}
