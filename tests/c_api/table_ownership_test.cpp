// Who a byte-stream table belongs to when things go wrong around it: a send
// asked for from inside the table's own write, and a connect that runs out
// of memory at any of its allocations.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "pelix/managers.hpp"
#include "pelix/pelix.h"
#include "support/FailingAllocation.hpp"
#include "support/FinishesWithin.hpp"
#include "support/PeerSerialTable.hpp"
#include "support/ProcessProbes.hpp"
#include "support/PtyDevice.hpp"
#include "support/TableAround.hpp"

namespace {

using namespace std::chrono_literals;
using pelix::test::finishesWithin;
using pelix::test::HandleOnPeer;
using pelix::test::PeerSerialTable;
using pelix::test::TableAround;
namespace allocation = pelix::test::allocation;

// ---- A send from inside the table's write ----

struct NestedSend {
    const char* name;
    // The nested call's result; `led` is a direct-LED object on the handle.
    int (*send)(orb_base_t* handle, pelix_direct_led_impl* led);
};

class SendInsideATableWrite : public ::testing::TestWithParam<NestedSend> {};

INSTANTIATE_TEST_SUITE_P(
    Sends, SendInsideATableWrite,
    ::testing::Values(
        NestedSend{"SetColor",
                   [](orb_base_t* h, pelix_direct_led_impl*) {
                       return static_cast<int>(pelix_SetColor(h, "strip", {9, 9, 9}));
                   }},
        NestedSend{"DirectLEDUpdate",
                   [](orb_base_t*, pelix_direct_led_impl* led) {
                       const pelix_color colors[2] = {{1, 1, 1}, {2, 2, 2}};
                       return static_cast<int>(pelix_DirectLEDUpdate(led, colors, 2));
                   }},
        NestedSend{"SendRawCommand",
                   [](orb_base_t* h, pelix_direct_led_impl*) {
                       const std::uint8_t raw[] = {1, 2, 3};
                       return static_cast<int>(pelix_SendRawCommand(h, raw, sizeof raw));
                   }},
        NestedSend{"RequestConfig",
                   [](orb_base_t* h, pelix_direct_led_impl*) {
                       char* text = nullptr;
                       const pelix_error result = pelix_RequestConfigAlloc(h, &text, 20000);
                       pelix_FreeString(text);
                       return static_cast<int>(result);
                   }},
        NestedSend{"ManagerRequestConfig",
                   [](orb_base_t* h, pelix_direct_led_impl*) {
                       pelix::managers::ConfigManager manager(h);
                       std::string text;
                       return static_cast<int>(manager.RequestConfig(text, 20000));
                   }},
        NestedSend{"ApplyConfig",
                   [](orb_base_t* h, pelix_direct_led_impl*) {
                       const char json[] = "{}";
                       return static_cast<int>(pelix_ApplyConfig(h, json, sizeof json - 1));
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// The table's write holds the send lock: a send through the same device
// from there is refused at once with 7 and sends nothing, and the outer
// command still goes out whole.
TEST_P(SendInsideATableWrite, IsRefusedAtOnceWithSevenAndSendsNothing) {
    HandleOnPeer device(pelix_CreateOrbline);
    PeerSerialTable inner(device.peer);
    TableAround reentrant(inner.table());
    const pelix_serial_io table = reentrant.table();
    ASSERT_EQ(pelix_ConnectIO_internal(&device.handle, &table), PELIX_OK);
    pelix_direct_led_impl* led = nullptr;
    ASSERT_EQ(pelix_DirectLEDCreate(&device.handle, "strip", 2, 0, &led), PELIX_OK);
    ASSERT_TRUE(device.peer.flush());
    device.peer.clearReceived();

    int nested = -1;
    reentrant.arm([&] { nested = GetParam().send(&device.handle, led); });
    int outer = -1;
    finishesWithin(10s, "the outer command", [&] {
        outer = pelix_SetColor(&device.handle, "strip", {1, 2, 3});
    });
    EXPECT_EQ(outer, PELIX_OK);
    EXPECT_EQ(nested, PELIX_ERR_NOT_SUPPORTED);
    ASSERT_TRUE(device.peer.flush());
    EXPECT_EQ(device.peer.messages().size(), 1u) << "only the outer command went out";
    EXPECT_EQ(device.peer.decodeErrors(), 0);
    EXPECT_TRUE(pelix_IsConnected(&device.handle));
    pelix_DirectLEDDestroy(led);
    // Before the tables it uses go.
    pelix_DestroyOrbline(&device.handle);
}

// ---- A connect that runs out of memory ----

// A counting table around a peer's table. Its functions are the
// application's, which never throw: no allocation fails inside them.
struct OwnedTable {
    const pelix_serial_io* inner = nullptr;
    std::atomic<int> closes{0};
    std::atomic<int> callbacksSet{0};  // set minus cleared

    // Allocations inside the table neither fail nor count.
    struct Unfailing {
        long count = allocation::count;
        long failAt = allocation::failAt;
        Unfailing() { allocation::failAt = -1; }
        ~Unfailing() {
            allocation::count = count;
            allocation::failAt = failAt;
        }
    };

    static OwnedTable& of(void* user) { return *static_cast<OwnedTable*>(user); }
    static void write(void* user, const std::uint8_t* data, std::size_t length) {
        const Unfailing unfailing;
        OwnedTable& t = of(user);
        t.inner->write_all(t.inner->user, data, length);
    }
    static void setReadCallback(void* user, pelix_serial_read_callback cb, void* ctx) {
        const Unfailing unfailing;
        OwnedTable& t = of(user);
        t.callbacksSet += cb != nullptr ? 1 : -1;
        t.inner->set_read_callback(t.inner->user, cb, ctx);
    }
    static void close(void* user) { ++of(user).closes; }
    pelix_serial_io table() {
        return pelix_serial_io{&write, &write, &setReadCallback, &close, this};
    }
};

// Whichever allocation of the connect fails: 6 leaves the table the
// caller's (neither closed nor wired to the library), any other failure has
// closed it once, and the handle stays usable.
TEST(ConnectOutOfMemory, LeavesTheTableTheCallersOnSixAndClosesItOtherwise) {
    int failures = 0;
    for (long at = 0; at < 5000; ++at) {
        SCOPED_TRACE(at);
        HandleOnPeer device(pelix_CreateOrbline);
        PeerSerialTable inner(device.peer);
        OwnedTable owned;
        owned.inner = &inner.table();
        const pelix_serial_io table = owned.table();
        allocation::count = 0;
        allocation::failAt = at;
        const pelix_error result = pelix_ConnectIO_internal(&device.handle, &table);
        allocation::failAt = -1;
        if (result == PELIX_OK) {
            EXPECT_EQ(owned.closes, 0);
            // Before the tables it uses go.
            pelix_DestroyOrbline(&device.handle);
            break;
        }
        ++failures;
        if (result == PELIX_ERR_INTERNAL) {
            EXPECT_EQ(owned.closes, 0) << "6: the table is still the caller's";
            EXPECT_EQ(owned.callbacksSet, 0) << "and no read callback of the library is left on it";
        } else {
            EXPECT_EQ(result, PELIX_ERR_IO);
            EXPECT_EQ(owned.closes, 1) << "closed by the device it was handed to";
        }
        // The handle connects afterwards as if nothing had happened.
        PeerSerialTable again(device.peer);
        EXPECT_EQ(pelix_ConnectIO_internal(&device.handle, &again.table()), PELIX_OK);
        pelix_DestroyOrbline(&device.handle);
    }
    EXPECT_GT(failures, 0);
}

// The same over the built-in port, which the connect opens itself: no
// failure leaves a descriptor open.
TEST(ConnectOutOfMemory, OfTheBuiltInPortLeavesNoDescriptorOpen) {
    pelix::test::PtyDevice pty;
    const std::size_t before = pelix::test::openDescriptorCount();
    int failures = 0;
    for (long at = 0; at < 5000; ++at) {
        SCOPED_TRACE(at);
        orb_base_t handle{};
        ASSERT_EQ(pelix_CreateOrbline(&handle), PELIX_OK);
        allocation::count = 0;
        allocation::failAt = at;
        const pelix_error result = pelix_Connect(&handle, pty.path().c_str());
        allocation::failAt = -1;
        pelix_DestroyOrbline(&handle);
        EXPECT_EQ(pelix::test::openDescriptorCount(), before);
        if (result == PELIX_OK) {
            break;
        }
        ++failures;
    }
    EXPECT_GT(failures, 0);
}

}  // namespace
