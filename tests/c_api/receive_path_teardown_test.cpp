// A C event callback that disconnects or destroys its own device on the
// built-in port's reader thread, while more frames of the same read wait in
// the framer, and the application connecting again at once: round after
// round, with nothing racing the reader (run under TSan and ASan).

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "pelix/pelix.h"
#include "support/PeerCodec.hpp"
#include "support/PtyDevice.hpp"
#include "support/TeardownTrigger.hpp"
#include "support/WaitUntil.hpp"

namespace receive_path_teardown_test {

using pelix::test::PtyDevice;
using pelix::test::waitUntil;

constexpr std::uint32_t kTrigger = pelix::test::kTeardownTrigger;
constexpr int kRounds = 25;

enum class Action { Disconnect, Destroy };

struct Receiver {
    Action action;
    std::atomic<orb_base_t*> handle{nullptr};  // armed: act once on this handle
    std::atomic<int> acted{0};
    std::atomic<int> answer{-1};
    std::atomic<int> heardFalse{0};
};

void onEvent(pelix_event* event, void* user) {
    auto* r = static_cast<Receiver*>(user);
    if (event->type != kTrigger) {
        return;
    }
    orb_base_t* handle = r->handle.exchange(nullptr);
    if (handle == nullptr) {
        return;
    }
    if (r->action == Action::Disconnect) {
        r->answer = pelix_Disconnect(handle);
    } else {
        pelix_DestroyOrblineAlloc(handle);
        r->answer = PELIX_OK;
    }
    ++r->acted;
}

void onState(bool connected, void* user) {
    if (!connected) {
        ++static_cast<Receiver*>(user)->heardFalse;
    }
}

// The trigger with a tail of heartbeats behind it, in one write, so the
// reader still has frames to take apart when the callback returns.
struct TeardownCase {
    const char* name;
    Action action;
    bool reconnectAtOnce;  // without waiting for the disconnect to be reported
};

class TeardownOnTheReaderThread : public ::testing::TestWithParam<TeardownCase> {};

INSTANTIATE_TEST_SUITE_P(Actions, TeardownOnTheReaderThread,
                         ::testing::Values(TeardownCase{"Disconnect", Action::Disconnect, false},
                                           TeardownCase{"DisconnectThenConnectAtOnce",
                                                        Action::Disconnect, true},
                                           TeardownCase{"Destroy", Action::Destroy, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(TeardownOnTheReaderThread, HappensOnceTheReceivePassHasReturned) {
    PtyDevice device;
    Receiver receiver{GetParam().action};
    orb_base_t* handle = nullptr;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        if (handle == nullptr) {
            ASSERT_EQ(pelix_CreateOrblineAlloc(&handle), PELIX_OK);
            ASSERT_EQ(pelix_AddEventHandler(handle, onEvent, &receiver), PELIX_OK);
            pelix_SetConnectionStateCallback(handle, onState, &receiver);
        }
        ASSERT_EQ(pelix_Connect(handle, device.path().c_str()), PELIX_OK);
        const int falses = receiver.heardFalse;
        receiver.handle = handle;
        ASSERT_TRUE(device.pty().writeMaster(pelix::test::teardownTriggerAndTail()));
        ASSERT_TRUE(waitUntil([&] { return receiver.acted == round + 1; }));
        EXPECT_EQ(receiver.answer, PELIX_OK);
        if (GetParam().action == Action::Destroy) {
            handle = nullptr;
            // The next round's handle opens the port once it has gone.
            ASSERT_TRUE(pelix::test::waitForFreePort(device.path()));
            continue;
        }
        if (GetParam().reconnectAtOnce) {
            // The disconnect asked for comes first, whether or not the reader
            // has got to it yet, and leaves the new connection alone.
            ASSERT_EQ(pelix_Connect(handle, device.path().c_str()), PELIX_OK);
            EXPECT_EQ(receiver.heardFalse, falses + 1);
            EXPECT_TRUE(pelix_IsConnected(handle));
            EXPECT_EQ(pelix_Disconnect(handle), PELIX_OK);
            continue;
        }
        // The disconnect is carried out, and reported, on the reader thread
        // after the pass; the next connect may come at any moment.
        EXPECT_TRUE(waitUntil([&] { return receiver.heardFalse == falses + 1; }));
        EXPECT_FALSE(pelix_IsConnected(handle));
    }
    pelix_DestroyOrblineAlloc(handle);
}

}  // namespace receive_path_teardown_test
