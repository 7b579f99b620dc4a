// Two devices whose callbacks tear each other down at the same time: each
// callback's thread is inside a pass of its own device while it disconnects,
// destroys or connects the other, whose pass is waiting to do the same. No
// call may wait for the other device's passes, and what is asked is done
// once both callbacks have returned.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "foundation/IDCreator.hpp"
#include "pelix/pelix.h"
#include "support/FinishesWithin.hpp"
#include "support/PeerCodec.hpp"
#include "support/PeerSerialTable.hpp"
#include "support/WaitUntil.hpp"

namespace teardown_between_devices_test {

using namespace std::chrono_literals;
using pelix::test::HandleOnPeer;
using pelix::test::PeerSerialTable;
using pelix::test::returnsWithin;
using pelix::test::waitUntil;

constexpr const char* kModule = "temp";

enum class Where { EventCallback, ModuleCallback };
enum class Act { Disconnect, Destroy, Connect };

struct Case {
    const char* name;
    Where where;
    Act first;   // what device 0's callback does to device 1
    Act second;  // what device 1's callback does to device 0
};

class TeardownBetweenDevices : public ::testing::TestWithParam<Case> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, TeardownBetweenDevices,
    ::testing::Values(
        Case{"EventsDisconnectEachOther", Where::EventCallback, Act::Disconnect, Act::Disconnect},
        Case{"EventsDestroyEachOther", Where::EventCallback, Act::Destroy, Act::Destroy},
        Case{"EventDestroysWhileTheOtherDisconnects", Where::EventCallback, Act::Destroy,
             Act::Disconnect},
        Case{"EventConnectsWhileTheOtherDisconnects", Where::EventCallback, Act::Connect,
             Act::Disconnect},
        Case{"ModulesDestroyEachOther", Where::ModuleCallback, Act::Destroy, Act::Destroy},
        Case{"ModulesDisconnectEachOther", Where::ModuleCallback, Act::Disconnect,
             Act::Disconnect}),
    [](const auto& info) { return std::string(info.param.name); });

// Both callbacks meet here before they act, so that each acts while the
// other's pass runs; a callback alone goes on after a few seconds.
struct Meeting {
    std::atomic<int> inside{0};
    void meet() {
        ++inside;
        waitUntil([&] { return inside.load() >= 2; }, 5s);
    }
};

struct Side {
    std::unique_ptr<HandleOnPeer> device;
    Act act = Act::Disconnect;
    Side* other = nullptr;
    Meeting* meeting = nullptr;
    std::atomic<bool> armed{false};
    std::atomic<bool> returned{false};
    std::atomic<int> connectResult{-1};
    // Set once a destroy of this device has returned; a callback of it
    // starting later is a fault.
    std::atomic<bool> destroyReturned{false};
    std::atomic<bool> startedLate{false};
    // The table a connect of it is given, to a device of its own.
    std::unique_ptr<pelix::test::TestPeer> sparePeer;
    std::unique_ptr<PeerSerialTable> spare;

    void onCallback() {
        if (destroyReturned) {
            startedLate = true;
        }
        if (!armed.exchange(false)) {
            return;
        }
        meeting->meet();
        orb_base_t* target = &other->device->handle;
        switch (act) {
            case Act::Disconnect:
                EXPECT_EQ(pelix_Disconnect(target), PELIX_OK);
                break;
            case Act::Destroy:
                pelix_DestroyOrbline(target);
                other->destroyReturned = true;
                break;
            case Act::Connect:
                connectResult = pelix_ConnectIO_internal(target, &other->spare->table());
                break;
        }
        returned = true;
    }
};

TEST_P(TeardownBetweenDevices, NeitherWaitsForTheOtherAndBothAreDoneAfterwards) {
    const Case& c = GetParam();
    Meeting meeting;
    std::array<Side, 2> sides;
    for (int i = 0; i < 2; ++i) {
        Side& side = sides[i];
        side.device = std::make_unique<HandleOnPeer>(pelix_CreateOrbline);
        ASSERT_EQ(side.device->connect(), PELIX_OK);
        side.act = i == 0 ? c.first : c.second;
        side.other = &sides[1 - i];
        side.meeting = &meeting;
        side.sparePeer = std::make_unique<pelix::test::TestPeer>();
        side.spare = std::make_unique<PeerSerialTable>(*side.sparePeer);
        orb_base_t* handle = &side.device->handle;
        ASSERT_EQ(pelix_AddEventHandler(
                      handle,
                      [](pelix_event* event, void* user) {
                          if (event->type == PELIX_EVENT_CUSTOM) {
                              static_cast<Side*>(user)->onCallback();
                          } else if (static_cast<Side*>(user)->destroyReturned) {
                              static_cast<Side*>(user)->startedLate = true;
                          }
                      },
                      &side),
                  PELIX_OK);
        ASSERT_EQ(pelix_RegisterModule(
                      handle, kModule,
                      [](const char*, const std::uint8_t*, std::size_t, void* user) {
                          static_cast<Side*>(user)->onCallback();
                      },
                      &side),
                  PELIX_OK);
    }
    for (Side& side : sides) {
        side.armed = true;
    }

    std::array<std::thread, 2> pollers;
    if (c.where == Where::EventCallback) {
        for (Side& side : sides) {
            side.device->peer.sendEvent(PELIX_EVENT_CUSTOM);
        }
    } else {
        const std::uint16_t id = pelix::internal::IDCreator::createId(kModule);
        for (Side& side : sides) {
            side.device->peer.sendModuleData(pelix::test::moduleDataPayload({{id, {1, 2}}}));
            ASSERT_TRUE(side.device->peer.flush());
        }
        for (int i = 0; i < 2; ++i) {
            // Both polls are under way before either callback acts.
            pollers[i] =
                std::thread([handle = &sides[i].device->handle] { pelix_PollModules(handle); });
        }
    }
    returnsWithin(10s, "the callbacks' calls",
                  [&] { return sides[0].returned && sides[1].returned; });
    for (std::thread& poller : pollers) {
        if (poller.joinable()) {
            poller.join();
        }
    }

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const Side& asker = sides[1 - i];
        Side& target = sides[i];
        switch (asker.act) {
            case Act::Disconnect:
                // Done once the target's own callback has returned.
                EXPECT_TRUE(waitUntil([&] { return target.device->table().closeCalls() == 1; }))
                    << "the stream is let go";
                EXPECT_FALSE(pelix_IsConnected(&target.device->handle));
                break;
            case Act::Destroy:
                EXPECT_EQ(target.device->handle.internal, nullptr);
                EXPECT_TRUE(waitUntil([&] { return target.device->table().closeCalls() == 1; }))
                    << "the stream is let go";
                break;
            case Act::Connect:
                EXPECT_EQ(asker.connectResult, PELIX_ERR_NOT_SUPPORTED)
                    << "a connect inside a pass of any device waits for nothing";
                EXPECT_EQ(target.spare->closeCalls(), 0) << "the table stays the caller's";
                break;
        }
    }
    // Whatever the devices still send reaches no callback of a destroyed one.
    for (Side& side : sides) {
        side.device->peer.sendEvent(PELIX_EVENT_CUSTOM);
        side.device->peer.flush();
    }
    for (const Side& side : sides) {
        EXPECT_FALSE(side.startedLate) << "a callback started after the destroy returned";
    }
    // Every handle can still be destroyed.
    for (Side& side : sides) {
        pelix_DestroyOrbline(&side.device->handle);
    }
}

}  // namespace teardown_between_devices_test
