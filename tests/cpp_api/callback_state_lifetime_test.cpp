// A C++ device object deleted on one thread while the receive thread is
// between a callback's check that the device lives and the call itself:
// what the callback reads must outlive the C++ object.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "c_api/DeviceInternal.hpp"
#include "cpp_api/DeviceOnPeer.hpp"
#include "foundation/IDCreator.hpp"
#include "pelix/pelix.h"
#include "support/FinishesWithin.hpp"
#include "support/PeerCodec.hpp"
#include "support/WaitUntil.hpp"

// The window hook is built into the checked builds only, which every test
// build is.
#if PELIX_CHECKED_BUILD
namespace callback_state_lifetime_test {

using namespace std::chrono_literals;
using pelix::test::DeviceOnPeer;
using pelix::test::finishesWithin;
using pelix::test::waitUntil;

// The receive thread parks in the window until the device object is being
// deleted; the delete's destroy waits for that window (no more), so the
// callback runs while the C++ object goes.
std::atomic<bool> g_armed{false};
std::atomic<bool> g_inWindow{false};
std::atomic<bool> g_deleting{false};
std::atomic<bool> g_deleted{false};

void parkInWindow() {
    if (!g_armed.exchange(false)) {
        return;
    }
    g_inWindow = true;
    waitUntil([] { return g_deleting.load(); }, 5s);
}

struct Hook {
    Hook() { pelix_c_sdk::internal::SetCallbackWindowHookForTesting(&parkInWindow); }
    ~Hook() { pelix_c_sdk::internal::SetCallbackWindowHookForTesting(nullptr); }
};

TEST(ConnectionCallbackState, OutlivesTheDeviceObjectDeletedInAModuleCallback) {
    const Hook hook;
    DeviceOnPeer<pelix::device::Orbline> d;
    ASSERT_EQ(d.connect(), PELIX_OK);
    std::atomic<int> heard{0};
    d.device->SetConnectionStateCallback([&heard](bool) { ++heard; });
    orb_base_t* const handle = d.device->GetCBasePtr();

    ASSERT_EQ(pelix_RegisterModule(
                  handle, "temp",
                  [](const char*, const std::uint8_t*, std::size_t, void* user) {
                      g_deleting = true;
                      static_cast<DeviceOnPeer<pelix::device::Orbline>*>(user)->device.reset();
                      g_deleted = true;
                  },
                  &d),
              PELIX_OK);
    const std::uint16_t id = pelix::internal::IDCreator::createId("temp");
    d.peer.sendModuleData(pelix::test::moduleDataPayload({{id, {1, 2}}}));
    ASSERT_TRUE(d.peer.flush());

    g_deleting = false;
    g_deleted = false;
    g_inWindow = false;
    g_armed = true;
    // Its notification passes the check, then waits in the window.
    d.peer.sendEvent(PELIX_EVENT_CONNECTED);
    ASSERT_TRUE(waitUntil([] { return g_inWindow.load(); }, 5s));

    finishesWithin(10s, "pelix_PollModules", [&] { pelix_PollModules(handle); });
    EXPECT_TRUE(g_deleted);
    // The notification that was in the window reached the callback, whose
    // holder outlived the object; the delete waited for it to start and the
    // teardown for it to return.
    EXPECT_EQ(heard, 1);
    EXPECT_FALSE(d.device.has_value());
}

}  // namespace callback_state_lifetime_test
#endif
