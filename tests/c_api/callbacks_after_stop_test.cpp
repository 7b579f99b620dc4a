// No callback starts once the call that stopped it has returned: a destroy
// of the device asked inside another device's callback (which waits for
// nothing of the device), or an unregistration of the module on another
// thread. The stop lands while a callback of the device is between its last
// check and its start, held there by the window hook of the checked builds:
// the stopping call must not return while that callback is yet to start, and
// no later callback starts at all.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "c_api/DeviceInternal.hpp"
#include "foundation/IDCreator.hpp"
#include "pelix/pelix.h"
#include "support/PeerCodec.hpp"
#include "support/PeerSerialTable.hpp"
#include "support/WaitUntil.hpp"

// The window hook is built into the checked builds only, which every test
// build is.
#if PELIX_CHECKED_BUILD
namespace callbacks_after_stop_test {

using namespace std::chrono_literals;
using pelix::test::HandleOnPeer;
using pelix::test::waitUntil;

constexpr const char* kModule = "temp";
constexpr int kDelivered = 3;  // callbacks due: the first, the held one, one more

enum class Delivered { ModuleCallbacks, EventCallbacks };
enum class Stop { DestroyInAnotherDevicesCallback, UnregisterOnAnotherThread };

struct Case {
    const char* name;
    Delivered delivered;
    Stop stop;
};

// What the callbacks of both devices and the hook share.
struct Shared {
    std::atomic<orb_base_t*> target{nullptr};  // what the other device's callback destroys
    pelix::test::TestPeer* otherPeer = nullptr;
    bool destroy = false;
    std::atomic<int> heard{0};
    std::atomic<bool> holdNextWindow{false};
    std::atomic<bool> stopDue{false};  // for the unregistering thread
    std::atomic<bool> stopReturned{false};
    // The stopping call returned while the held callback was yet to start.
    std::atomic<bool> returnedBeforeTheStart{false};

    // A callback of the stopped device; the first one arms the hook.
    void onDelivery() {
        if (++heard == 1) {
            holdNextWindow = true;
        }
    }
};

std::atomic<Shared*> g_shared{nullptr};

// Between the next callback's last check and its start: asks for the stop,
// then waits for it to return. The stopping call must not return meanwhile,
// so this gives up after a while, and the callback starts (just) before it
// returns.
void holdTheWindow() {
    Shared* shared = g_shared.load();
    if (shared == nullptr || !shared->holdNextWindow.exchange(false)) {
        return;
    }
    if (shared->destroy) {
        shared->otherPeer->sendEvent(PELIX_EVENT_CUSTOM);
    } else {
        shared->stopDue = true;
    }
    if (waitUntil([&] { return shared->stopReturned.load(); }, 500ms)) {
        shared->returnedBeforeTheStart = true;
    }
}

class CallbacksAfterStop : public ::testing::TestWithParam<Case> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, CallbacksAfterStop,
    ::testing::Values(Case{"ModuleCallbacksAfterADestroyInAnotherDevicesCallback",
                           Delivered::ModuleCallbacks, Stop::DestroyInAnotherDevicesCallback},
                      Case{"ModuleCallbacksAfterAnUnregister", Delivered::ModuleCallbacks,
                           Stop::UnregisterOnAnotherThread},
                      Case{"EventCallbacksAfterADestroyInAnotherDevicesCallback",
                           Delivered::EventCallbacks, Stop::DestroyInAnotherDevicesCallback}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(CallbacksAfterStop, NoneStartsOnceTheStopHasReturned) {
    const Case& c = GetParam();
    Shared shared;
    shared.destroy = c.stop == Stop::DestroyInAnotherDevicesCallback;

    // The other device, whose event callback destroys the stopped one.
    HandleOnPeer other(pelix_CreateOrbline);
    ASSERT_EQ(other.connect(), PELIX_OK);
    ASSERT_EQ(pelix_AddEventHandler(
                  &other.handle,
                  [](pelix_event* event, void* user) {
                      auto* s = static_cast<Shared*>(user);
                      if (event->type != PELIX_EVENT_CUSTOM) {
                          return;
                      }
                      if (orb_base_t* target = s->target.exchange(nullptr)) {
                          pelix_DestroyOrbline(target);
                          s->stopReturned = true;
                      }
                  },
                  &shared),
              PELIX_OK);
    shared.otherPeer = &other.peer;

    HandleOnPeer device(pelix_CreateOrbline);
    ASSERT_EQ(device.connect(), PELIX_OK);
    orb_base_t* const handle = &device.handle;
    shared.target = handle;
    g_shared = &shared;
    pelix_c_sdk::internal::SetCallbackWindowHookForTesting(&holdTheWindow);

    std::thread poller;
    if (c.delivered == Delivered::ModuleCallbacks) {
        ASSERT_EQ(pelix_RegisterModule(
                      handle, kModule,
                      [](const char*, const std::uint8_t*, std::size_t, void* user) {
                          static_cast<Shared*>(user)->onDelivery();
                      },
                      &shared),
                  PELIX_OK);
        const std::uint16_t id = pelix::internal::IDCreator::createId(kModule);
        std::vector<std::pair<std::uint16_t, pelix::test::Bytes>> records(kDelivered, {id, {1, 2}});
        device.peer.sendModuleData(pelix::test::moduleDataPayload(records));
        ASSERT_TRUE(device.peer.flush());
        poller = std::thread([handle] { pelix_PollModules(handle); });
    } else {
        ASSERT_EQ(pelix_AddEventHandler(
                      handle,
                      [](pelix_event* event, void* user) {
                          if (event->type == PELIX_EVENT_CUSTOM) {
                              static_cast<Shared*>(user)->onDelivery();
                          }
                      },
                      &shared),
                  PELIX_OK);
        for (int n = 0; n < kDelivered; ++n) {
            device.peer.sendEvent(PELIX_EVENT_CUSTOM);
        }
    }
    if (!shared.destroy) {
        EXPECT_TRUE(waitUntil([&] { return shared.stopDue.load(); }, 10s));
        EXPECT_EQ(pelix_UnregisterModule(handle, kModule), PELIX_OK);
        shared.stopReturned = true;
    }
    if (poller.joinable()) {
        poller.join();
    }
    EXPECT_TRUE(waitUntil([&] { return shared.stopReturned.load(); }, 10s));
    EXPECT_TRUE(device.peer.flush(10s));
    if (shared.destroy) {
        // The device's last pass has ended once its stream is let go.
        EXPECT_TRUE(waitUntil([&] { return device.table().closeCalls() == 1; }, 10s));
    }
    EXPECT_TRUE(other.peer.flush(10s));
    pelix_c_sdk::internal::SetCallbackWindowHookForTesting(nullptr);
    g_shared = nullptr;

    EXPECT_FALSE(shared.returnedBeforeTheStart)
        << "the stopping call returned while a callback that had passed its check was yet to start";
    EXPECT_EQ(shared.heard, 2) << "the held callback had passed its check: it runs, and no other";
}

}  // namespace callbacks_after_stop_test
#endif
