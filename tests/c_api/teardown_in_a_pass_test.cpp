// A disconnect or destroy asked for inside a pass (a module callback, an
// event callback, an application table's write) while other threads keep
// using the device: never carried out while that pass runs, and done when
// the library call around the pass returns.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/IDCreator.hpp"
#include "pelix/pelix.h"
#include "support/FinishesWithin.hpp"
#include "support/PeerCodec.hpp"
#include "support/PeerSerialTable.hpp"
#include "support/TableAround.hpp"
#include "support/WaitUntil.hpp"

namespace teardown_in_a_pass_test {

using namespace std::chrono_literals;
using pelix::test::finishesWithin;
using pelix::test::HandleOnPeer;
using pelix::test::PeerSerialTable;
using pelix::test::TableAround;
using pelix::test::waitUntil;

constexpr const char* kModule = "temp";
// How many stretches of their own the other users of the device end while
// the pass runs on after asking.
constexpr int kOtherStretches = 20;

enum class Where { ModuleCallback, EventCallback, TableWrite };
enum class Action { Disconnect, Destroy };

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
    TableAround counting(inner.table());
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

    // Another thread sends direct-LED frames on demand: each update is a
    // call of the device that ends while the pass runs on.
    struct Frames {
        std::mutex mutex;
        std::condition_variable changed;
        int wanted = 0;
        int tried = 0;
        bool stop = false;
    } frames;
    pelix_direct_led_impl* led = nullptr;
    ASSERT_EQ(pelix_DirectLEDCreate(handle, "strip", 4, 0, &led), PELIX_OK);
    std::thread sender([&] {
        const pelix_color colors[4] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
        std::unique_lock<std::mutex> lock(frames.mutex);
        for (;;) {
            frames.changed.wait(lock, [&] { return frames.stop || frames.tried < frames.wanted; });
            if (frames.stop) {
                return;
            }
            lock.unlock();
            pelix_DirectLEDUpdate(led, colors, 4);
            lock.lock();
            ++frames.tried;
            frames.changed.notify_all();
        }
    });

    // While the pass runs on, the frame sender ends its calls and, unless
    // the pass is the receive thread's own, the receive thread ends passes
    // delivering heartbeats: none of them may carry out what was asked.
    const auto othersEndStretches = [&] {
        std::unique_lock<std::mutex> lock(frames.mutex);
        frames.wanted = frames.tried + kOtherStretches;
        frames.changed.notify_all();
        EXPECT_TRUE(
            frames.changed.wait_for(lock, 10s, [&] { return frames.tried >= frames.wanted; }));
        lock.unlock();
        if (c.where != Where::EventCallback) {
            for (int i = 0; i < kOtherStretches; ++i) {
                device.peer.sendHeartbeat(0);
            }
            EXPECT_TRUE(device.peer.flush());
        }
    };
    const auto askAndRunOn = [&] {
        if (c.action == Action::Disconnect) {
            EXPECT_EQ(pelix_Disconnect(handle), PELIX_OK);
        } else {
            pelix_DestroyOrbline(handle);
        }
        othersEndStretches();
        seen.closes = counting.closes();
        seen.clears = counting.readCallbackClears();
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
                    return seen.done && counting.closes() == 1 &&
                           (c.action == Action::Destroy || heardFalse == 1);
                },
                10s));
            events.callReturned = true;
            break;
        case Where::TableWrite:
            finishesWithin(10s, "pelix_SetColor", [&] {
                counting.arm(askAndRunOn, std::this_thread::get_id());
                EXPECT_EQ(pelix_SetColor(handle, "strip", {1, 2, 3}), PELIX_OK);
                events.callReturned = true;
            });
            break;
    }
    // Right at the return: nothing read or written after this.
    const int closesAtReturn = counting.closes();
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

    {
        std::lock_guard<std::mutex> lock(frames.mutex);
        frames.stop = true;
        frames.changed.notify_all();
    }
    sender.join();
    // Whatever the device still sends reaches no callback.
    for (int i = 0; i < kOtherStretches; ++i) {
        device.peer.sendHeartbeat(0);
    }
    device.peer.flush();
    EXPECT_FALSE(events.startedLate) << "no event callback starts after the call has returned";
    EXPECT_EQ(counting.closes(), 1);
    pelix_DirectLEDDestroy(led);
    pelix_DestroyOrbline(handle);
}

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
    TableAround counting(inner.table());
    const auto askAfterTheAnswer = [&] {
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
        counting.arm(askAfterTheAnswer, std::this_thread::get_id());
        result = pelix_ConnectIO_internal(&device.handle, &table);
    });
    EXPECT_EQ(result, PELIX_ERR_IO);
    EXPECT_EQ(counting.closes(), 1);
    if (GetParam() == Action::Destroy) {
        EXPECT_EQ(device.handle.internal, nullptr);
    } else {
        EXPECT_FALSE(pelix_IsConnected(&device.handle));
    }
}

}  // namespace teardown_in_a_pass_test
