// Two C++ device objects that delete each other from their callbacks at the
// same time: an EventManager handler of one (on its receive thread) deletes
// the other, whose module callback (on the thread polling it) deletes the
// first. Neither deletion waits for the other device's callback.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "DeviceOnPeer.hpp"
#include "foundation/IDCreator.hpp"
#include "pelix/device.hpp"
#include "pelix/managers.hpp"
#include "pelix/pelix.h"
#include "support/PeerCodec.hpp"
#include "support/WaitUntil.hpp"

namespace cpp_teardown_between_devices_test {

using namespace std::chrono_literals;
using pelix::device::Orbline;
using pelix::managers::EventManager;
using pelix::test::DeviceOnPeer;
using pelix::test::waitUntil;

constexpr std::uint32_t kTrigger = 256;
constexpr const char* kModule = "temp";

TEST(DevicesDeletingEachOther, AnEventHandlerAndAModuleCallbackBothReturn) {
    DeviceOnPeer<Orbline> a;
    DeviceOnPeer<Orbline> b;
    ASSERT_EQ(a.connect(), PELIX_OK);
    ASSERT_EQ(b.connect(), PELIX_OK);

    // Both callbacks meet before they act, so that each acts while the
    // other's pass runs; one alone goes on after a few seconds.
    std::atomic<int> inside{0};
    const auto meet = [&] {
        ++inside;
        waitUntil([&] { return inside.load() >= 2; }, 5s);
    };
    std::atomic<int> returned{0};

    EventManager events(a.device->GetCBasePtr());
    ASSERT_EQ(events.AddEventHandler([&](const pelix_event& event) {
        if (event.type == kTrigger) {
            meet();
            b.device.reset();
            ++returned;
        }
    }),
              PELIX_OK);
    std::atomic<bool> armed{true};
    b.device->RegisterModule(kModule, [&](const std::vector<std::uint8_t>&) {
        if (armed.exchange(false)) {
            meet();
            a.device.reset();
            ++returned;
        }
    });
    b.device->PollModules();  // registers the name with the C layer

    const std::uint16_t id = pelix::internal::IDCreator::createId(kModule);
    b.peer.sendModuleData(pelix::test::moduleDataPayload({{id, {1, 2}}}));
    ASSERT_TRUE(b.peer.flush());
    Orbline* const polled = &*b.device;
    std::thread poller([polled] { polled->PollModules(); });
    a.peer.sendEvent(kTrigger);

    if (!waitUntil([&] { return returned == 2; }, 10s)) {
        ADD_FAILURE() << "the deletions did not return within 10 s";
        std::fprintf(stderr, "the deletions hang; ending the test process\n");
        std::fflush(nullptr);
        std::_Exit(1);
    }
    poller.join();
    EXPECT_FALSE(a.device.has_value());
    EXPECT_FALSE(b.device.has_value());
    // Each stream is let go once the other's callback has returned.
    EXPECT_TRUE(waitUntil([&] { return a.table().closeCalls() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return b.table().closeCalls() == 1; }));
}

}  // namespace cpp_teardown_between_devices_test
