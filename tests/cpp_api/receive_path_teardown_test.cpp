// An EventManager handler that disconnects or destroys its C++ device on the
// built-in port's reader thread, while more frames of the same read wait in
// the framer, and the application connecting again at once: round after
// round, with nothing racing the reader (run under TSan and ASan).

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "pelix/device.hpp"
#include "pelix/managers.hpp"
#include "support/PeerCodec.hpp"
#include "support/PtyDevice.hpp"
#include "support/TeardownTrigger.hpp"
#include "support/WaitUntil.hpp"

namespace receive_path_teardown_test {

using pelix::device::Orbline;
using pelix::managers::EventManager;
using pelix::test::PtyDevice;
using pelix::test::waitUntil;

constexpr std::uint32_t kTrigger = pelix::test::kTeardownTrigger;
constexpr int kRounds = 25;

TEST(EventManagerTeardown, DisconnectFromAHandlerHappensAfterThePassAndTheDeviceReconnects) {
    PtyDevice pty;
    Orbline device;
    std::atomic<int> acted{0};
    std::atomic<int> heardFalse{0};
    std::atomic<bool> armed{false};
    device.SetConnectionStateCallback([&](bool connected) {
        if (!connected) {
            ++heardFalse;
        }
    });
    EventManager events(device.GetCBasePtr());
    ASSERT_EQ(events.AddEventHandler([&](const pelix_event& e) {
        if (e.type == kTrigger && armed.exchange(false)) {
            device.Disconnect();
            ++acted;
        }
    }),
              PELIX_OK);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(device.Connect(pty.path()), PELIX_OK);
        const int falses = heardFalse;
        armed = true;
        ASSERT_TRUE(pty.pty().writeMaster(pelix::test::teardownTriggerAndTail()));
        ASSERT_TRUE(waitUntil([&] { return acted == round + 1; }));
        EXPECT_TRUE(waitUntil([&] { return heardFalse == falses + 1; }));
        EXPECT_FALSE(device.IsConnected());
    }
}

TEST(EventManagerTeardown, DestroyFromAHandlerHappensAfterThePass) {
    PtyDevice pty;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        std::optional<Orbline> device{std::in_place};
        std::atomic<bool> destroyed{false};
        EventManager events(device->GetCBasePtr());
        ASSERT_EQ(events.AddEventHandler([&](const pelix_event& e) {
            if (e.type == kTrigger && !destroyed) {
                device.reset();
                destroyed = true;
            }
        }),
                  PELIX_OK);
        ASSERT_EQ(device->Connect(pty.path()), PELIX_OK);
        ASSERT_TRUE(pty.pty().writeMaster(pelix::test::teardownTriggerAndTail()));
        ASSERT_TRUE(waitUntil([&] { return destroyed.load(); }));
        // The port goes once the receive pass has returned; the next round's
        // device may open it only then.
        ASSERT_TRUE(pelix::test::waitForFreePort(pty.path()));
    }
}

}  // namespace receive_path_teardown_test
