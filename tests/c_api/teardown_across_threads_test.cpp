// Teardown where it meets another thread, through the C functions: a request
// waiting when its stream goes, two connects of one handle at once, and a
// disconnect or destroy from inside an application table's write.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "pelix/pelix.h"
#include "support/FinishesWithin.hpp"
#include "support/LogCapture.hpp"
#include "support/PeerSerialTable.hpp"
#include "support/ProcessProbes.hpp"
#include "support/PtyDevice.hpp"
#include "support/TableAround.hpp"
#include "support/WaitUntil.hpp"

namespace teardown_across_threads_test {

using namespace std::chrono_literals;
using pelix::test::finishesWithin;
using pelix::test::HandleOnPeer;
using pelix::test::LogCapture;
using pelix::test::PtyDevice;
using pelix::test::TableAround;
using Clock = std::chrono::steady_clock;

// Far beyond how long a cancelled request may take to end.
constexpr int kLongRequestMs = 20000;
constexpr auto kPrompt = 3s;

// ---- A request under way when its stream goes ----

enum class Teardown { Disconnect, Destroy, Reconnect };

struct RequestCase {
    const char* name;
    Teardown teardown;
    const char* reason;  // in the log line
};

class RequestUnderWay : public ::testing::TestWithParam<RequestCase> {};

INSTANTIATE_TEST_SUITE_P(
    Teardowns, RequestUnderWay,
    ::testing::Values(RequestCase{"Disconnect", Teardown::Disconnect, "disconnected"},
                      RequestCase{"Destroy", Teardown::Destroy, "destroyed"},
                      RequestCase{"Reconnect", Teardown::Reconnect, "reconnecting"}),
    [](const auto& info) { return std::string(info.param.name); });

// The device never answers; once the stream is gone no answer can come, so
// the request ends at once with 4, whatever its time-out.
TEST_P(RequestUnderWay, EndsAtOnceWithFourAndSaysWhy) {
    LogCapture log;
    HandleOnPeer device(pelix_CreateOrbline);
    ASSERT_EQ(device.connect(), PELIX_OK);
    std::atomic<int> result{-1};
    Clock::time_point ended;
    std::thread requester([&] {
        char* text = nullptr;
        result = pelix_RequestConfigAlloc(&device.handle, &text, kLongRequestMs);
        ended = Clock::now();
        pelix_FreeString(text);
    });
    ASSERT_TRUE(device.peer.waitForRequests(1));
    const Clock::time_point start = Clock::now();
    switch (GetParam().teardown) {
        case Teardown::Disconnect:
            EXPECT_EQ(pelix_Disconnect(&device.handle), PELIX_OK);
            break;
        case Teardown::Destroy:
            pelix_DestroyOrbline(&device.handle);
            break;
        case Teardown::Reconnect:
            EXPECT_EQ(device.connect(), PELIX_OK);
            break;
    }
    requester.join();
    EXPECT_EQ(result, PELIX_ERR_TIMEOUT);
    EXPECT_LT(ended - start, kPrompt);
    EXPECT_TRUE(log.contains(std::string("Request cancelled: ") + GetParam().reason));
}

// ---- Two connects of one handle at once ----

// Both succeed, one after the other, and no port stays open beyond the one
// connection.
TEST(ConnectsOfOneHandle, TwoAtOnceBothSucceedOneAfterTheOther) {
    PtyDevice device;
    orb_base_t handle{};
    ASSERT_EQ(pelix_CreateOrbline(&handle), PELIX_OK);
    const std::size_t before = pelix::test::openDescriptorCount();
    ASSERT_EQ(pelix_Connect(&handle, device.path().c_str()), PELIX_OK);
    const std::size_t connected = pelix::test::openDescriptorCount();
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        std::atomic<int> ready{0};
        std::atomic<int> first{-1};
        std::atomic<int> second{-1};
        const auto connect = [&](std::atomic<int>& result) {
            ++ready;
            while (ready.load() < 2) {
                std::this_thread::yield();
            }
            result = pelix_Connect(&handle, device.path().c_str());
        };
        std::thread a(connect, std::ref(first));
        std::thread b(connect, std::ref(second));
        a.join();
        b.join();
        EXPECT_EQ(first, PELIX_OK);
        EXPECT_EQ(second, PELIX_OK);
        EXPECT_TRUE(pelix_IsConnected(&handle));
        EXPECT_EQ(pelix::test::openDescriptorCount(), connected);
    }
    EXPECT_EQ(pelix_Disconnect(&handle), PELIX_OK);
    EXPECT_EQ(pelix::test::openDescriptorCount(), before);
    pelix_DestroyOrbline(&handle);
}

// ---- A disconnect or destroy from inside a table's write ----

enum class Write { Command, DirectLED, Handshake };
enum class Action { Disconnect, Destroy };

struct WriteCase {
    const char* name;
    Write write;
    Action action;
};

class TeardownFromATableWrite : public ::testing::TestWithParam<WriteCase> {};

INSTANTIATE_TEST_SUITE_P(
    Writes, TeardownFromATableWrite,
    ::testing::Values(WriteCase{"CommandDisconnects", Write::Command, Action::Disconnect},
                      WriteCase{"CommandDestroys", Write::Command, Action::Destroy},
                      WriteCase{"DirectLEDDisconnects", Write::DirectLED, Action::Disconnect},
                      WriteCase{"DirectLEDDestroys", Write::DirectLED, Action::Destroy},
                      WriteCase{"HandshakeDisconnects", Write::Handshake, Action::Disconnect},
                      WriteCase{"HandshakeDestroys", Write::Handshake, Action::Destroy}),
    [](const auto& info) { return std::string(info.param.name); });

// Carried out once the library call that made the write has returned, like
// a teardown asked for in a callback; it never hangs.
TEST_P(TeardownFromATableWrite, IsCarriedOutOnceTheCallReturns) {
    const WriteCase& c = GetParam();
    PtyDevice device;
    orb_base_t handle{};
    ASSERT_EQ(pelix_CreateOrbline(&handle), PELIX_OK);
    std::atomic<int> heardFalse{0};
    pelix_SetConnectionStateCallback(
        &handle,
        [](bool connected, void* user) {
            if (!connected) {
                ++*static_cast<std::atomic<int>*>(user);
            }
        },
        &heardFalse);
    // An application's table around the built-in port whose write, once
    // armed, disconnects or destroys the device it writes for.
    const pelix_serial_config config{device.path().c_str(), 115200, 100, 1};
    pelix_serial_io port{};
    ASSERT_EQ(pelix_serial_open(&config, &port), PELIX_OK);
    TableAround wrapper(port);
    const pelix_serial_io table = wrapper.table();
    std::atomic<int> acted{0};
    const auto act = [&] {
        if (c.action == Action::Disconnect) {
            EXPECT_EQ(pelix_Disconnect(&handle), PELIX_OK);
        } else {
            pelix_DestroyOrbline(&handle);
        }
        ++acted;
    };

    pelix_direct_led_impl* led = nullptr;
    int result = -1;
    if (c.write == Write::Handshake) {
        wrapper.arm(act);
        finishesWithin(10s, "the connect",
                       [&] { result = pelix_ConnectIO_internal(&handle, &table); });
        // Its own handshake went with the device's link.
        EXPECT_EQ(result, PELIX_ERR_IO);
    } else {
        ASSERT_EQ(pelix_ConnectIO_internal(&handle, &table), PELIX_OK);
        ASSERT_EQ(pelix_DirectLEDCreate(&handle, "strip", 4, 0, &led), PELIX_OK);
        wrapper.arm(act);
        if (c.write == Write::Command) {
            finishesWithin(10s, "pelix_SetColor", [&] {
                result = pelix_SetColor(&handle, "strip", {1, 2, 3});
            });
        } else {
            const pelix_color colors[4] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
            finishesWithin(10s, "pelix_DirectLEDUpdate",
                           [&] { result = pelix_DirectLEDUpdate(led, colors, 4); });
        }
        // The frame went out whole before the teardown.
        EXPECT_EQ(result, PELIX_OK);
    }
    EXPECT_EQ(acted, 1);
    EXPECT_EQ(wrapper.closes(), 1) << "the stream is let go once the call has returned";
    if (c.action == Action::Destroy) {
        EXPECT_EQ(handle.internal, nullptr);
        EXPECT_EQ(heardFalse, 0);
        if (led != nullptr) {
            const pelix_color one[1] = {{1, 1, 1}};
            EXPECT_EQ(pelix_DirectLEDUpdate(led, one, 1), PELIX_ERR_INVALID_HANDLE);
        }
    } else {
        EXPECT_FALSE(pelix_IsConnected(&handle));
        EXPECT_EQ(heardFalse, 1);
        // The handle is usable again.
        EXPECT_EQ(pelix_Connect(&handle, device.path().c_str()), PELIX_OK);
    }
    pelix_DirectLEDDestroy(led);
    pelix_DestroyOrbline(&handle);
}

}  // namespace teardown_across_threads_test
