// A C++ device object's life with each of the test thread's allocations
// failing in turn: whatever an operation that may fail does about it (an
// exception, an error code), the teardown (Disconnect, the destructors of the
// device, its event manager and its direct-LED object) throws nothing and
// leaks nothing (the leak checker of the ASan build sees what is left), and a
// disconnect still unregisters every module and drops every queue. An
// exception out of a destructor ends the test executable.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/IDCreator.hpp"
#include "pelix/device.hpp"
#include "pelix/direct_led.hpp"
#include "pelix/managers.hpp"
#include "pelix/pelix.h"
#include "support/Bytes.hpp"
#include "support/FailingAllocation.hpp"
#include "support/PeerSerialTable.hpp"

namespace teardown_out_of_memory_test {

namespace allocation = pelix::test::allocation;
using pelix::device::DirectLED;
using pelix::device::Glowmast;
using pelix::device::Orbline;
using pelix::internal::IDCreator;
using pelix::managers::EventManager;
using pelix::test::Bytes;
using pelix::test::moduleDataPayload;
using pelix::test::PeerSerialTable;
using pelix::test::TestPeer;

const std::uint16_t kTemp = IDCreator::createId("temp");
const std::uint16_t kHumidity = IDCreator::createId("humidity");

// Far more allocations than any life here makes: a loop that gets here has
// not found the life's end.
constexpr long kBeyondEveryLife = 100000;

// A peer's stream as the application's table: what its functions allocate is
// the application's, so it neither fails nor counts.
class UnfailingTable {
  public:
    explicit UnfailingTable(TestPeer& peer) : inner(peer) {}
    pelix_serial_io table() {
        return pelix_serial_io{&write, &writeAll, &setReadCallback, &close, this};
    }

  private:
    static const pelix_serial_io& of(void* user) {
        return static_cast<UnfailingTable*>(user)->inner.table();
    }
    static void write(void* user, const std::uint8_t* data, std::size_t length) {
        const allocation::Unfailing unfailing;
        of(user).write(of(user).user, data, length);
    }
    static void writeAll(void* user, const std::uint8_t* data, std::size_t length) {
        const allocation::Unfailing unfailing;
        of(user).write_all(of(user).user, data, length);
    }
    static void setReadCallback(void* user, pelix_serial_read_callback cb, void* ctx) {
        const allocation::Unfailing unfailing;
        of(user).set_read_callback(of(user).user, cb, ctx);
    }
    static void close(void* user) {
        const allocation::Unfailing unfailing;
        of(user).close(of(user).user);
    }

    PeerSerialTable inner;
};

// The peer sends one payload for each module and waits till they are in.
void sendModuleData(TestPeer& peer) {
    const allocation::Unfailing unfailing;
    peer.sendModuleData(moduleDataPayload({{kTemp, {1, 2}}, {kHumidity, {3}}}));
    EXPECT_TRUE(peer.flush());
}

// Whether the allocation to fail has come (or no failure was asked for).
bool failureCame() {
    return allocation::failAt == -1;
}

// ---- The whole life ----

enum class Model { Orbline, Glowmast };

struct Ending {
    const char* name;
    Model model;
    bool disconnectFirst;  // else the destructor disconnects
    bool devicesLast;      // the manager and the direct-LED object go first
};

void PrintTo(const Ending& ending, std::ostream* out) {
    *out << ending.name;
}

class DeviceLifeOutOfMemory : public ::testing::TestWithParam<Ending> {};

INSTANTIATE_TEST_SUITE_P(
    Endings, DeviceLifeOutOfMemory,
    ::testing::Values(Ending{"OrblineDeletedWhileConnected", Model::Orbline, false, false},
                      Ending{"OrblineDisconnectedThenDeleted", Model::Orbline, true, false},
                      Ending{"OrblineDeletedAfterItsDependents", Model::Orbline, false, true},
                      Ending{"GlowmastDeletedWhileConnected", Model::Glowmast, false, false},
                      Ending{"GlowmastDisconnectedThenDeleted", Model::Glowmast, true, false},
                      Ending{"GlowmastDeletedAfterItsDependents", Model::Glowmast, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct Outcome {
    bool came = false;  // the allocation to fail came
    bool teardownThrew = false;
    bool setUp = false;  // every step before the teardown did its work
};

// One life with allocation `at` of this thread failing. Every step before
// the teardown may fail; the life then goes straight to its teardown. What
// the callbacks do allocates nothing.
template <typename Device>
Outcome live(const Ending& ending, long at) {
    TestPeer peer;
    UnfailingTable stream(peer);
    const pelix_serial_io table = stream.table();
    std::atomic<int> notifications{0};
    int moduleCalls = 0;
    std::optional<Device> device;
    std::optional<EventManager> events;
    std::optional<DirectLED> led;
    Outcome outcome;

    allocation::count = 0;
    allocation::failAt = at;
    try {
        device.emplace();
        device->SetConnectionStateCallback([&notifications](bool) { ++notifications; });
        if (device->Connect(table) == PELIX_OK) {
            events.emplace(device->GetCBasePtr());
            const pelix_error added =
                events->AddEventHandler([&notifications](const pelix_event&) { ++notifications; });
            device->RegisterModule(
                "temp", [&moduleCalls](const std::vector<std::uint8_t>&) { ++moduleCalls; });
            Bytes payload;
            device->GetLatestModuleData("humidity", payload);
            device->GetModuleDispatcher();
            led.emplace(device->CreateDirectLED("strip", 4));
            sendModuleData(peer);
            device->PollModules();
            // The humidity payload stays queued for the teardown.
            outcome.setUp = added == PELIX_OK && moduleCalls == 1 && led->IsInitialized() &&
                            device->PopModuleData("temp", payload);
        }
    } catch (const std::exception&) {
        // A step that may fail did; the teardown follows.
    }

    if (ending.devicesLast) {
        led.reset();
        events.reset();
    }
    if (ending.disconnectFirst && device) {
        try {
            device->Disconnect();
        } catch (...) {
            outcome.teardownThrew = true;
        }
    }
    device.reset();
    led.reset();
    events.reset();
    // The peer and its stream go uncounted.
    outcome.came = failureCame();
    allocation::failAt = -1;
    return outcome;
}

TEST_P(DeviceLifeOutOfMemory, NoTeardownThrowsWhicheverAllocationFails) {
    const Ending& ending = GetParam();
    long at = 0;
    for (; at < kBeyondEveryLife; ++at) {
        SCOPED_TRACE(at);
        const Outcome outcome =
            ending.model == Model::Orbline ? live<Orbline>(ending, at) : live<Glowmast>(ending, at);
        EXPECT_FALSE(outcome.teardownThrew) << "Disconnect threw";
        if (!outcome.came) {
            // The whole life ran without reaching allocation `at`.
            EXPECT_TRUE(outcome.setUp) << "the unfailing life should reach every step";
            break;
        }
    }
    EXPECT_LT(at, kBeyondEveryLife) << "the life's end was never reached";
}

// ---- Disconnect ----

template <typename Device>
class DisconnectOutOfMemory : public ::testing::Test {};

using Devices = ::testing::Types<Orbline, Glowmast>;
TYPED_TEST_SUITE(DisconnectOutOfMemory, Devices);

// Whichever allocation of the disconnect fails, the queues are gone, both
// modules are unregistered with the C layer (a payload for the queue-only
// module stays there after a reconnect), and the callback is kept.
TYPED_TEST(DisconnectOutOfMemory, UnregistersEveryModuleAndKeepsTheCallback) {
    long at = 0;
    for (; at < kBeyondEveryLife; ++at) {
        SCOPED_TRACE(at);
        TestPeer peer;
        UnfailingTable first(peer);
        // Made once the first is closed: the peer sends to its newest stream.
        std::optional<UnfailingTable> second;
        TypeParam device;
        ASSERT_EQ(device.Connect(first.table()), PELIX_OK);
        int seen = 0;
        device.RegisterModule("temp", [&seen](const std::vector<std::uint8_t>&) { ++seen; });
        Bytes payload;
        EXPECT_EQ(device.GetLatestModuleData("humidity", payload), PELIX_ERR_TIMEOUT);
        sendModuleData(peer);
        device.PollModules();
        ASSERT_EQ(seen, 1);

        allocation::count = 0;
        allocation::failAt = at;
        bool threw = false;
        try {
            device.Disconnect();
        } catch (...) {
            threw = true;
        }
        const bool pastTheEnd = !failureCame();
        allocation::failAt = -1;
        EXPECT_FALSE(threw) << "Disconnect threw";
        EXPECT_FALSE(device.PopModuleData("temp", payload)) << "a queue outlived the disconnect";
        EXPECT_FALSE(device.PopModuleData("humidity", payload));

        second.emplace(peer);
        ASSERT_EQ(device.Connect(second->table()), PELIX_OK);
        sendModuleData(peer);
        device.PollModules();
        EXPECT_EQ(seen, 2) << "the callback outlived the disconnect";
        EXPECT_FALSE(device.PopModuleData("humidity", payload))
            << "the queue-only module is still registered with the C layer";
        if (pastTheEnd) {
            break;
        }
    }
    EXPECT_LT(at, kBeyondEveryLife);
}

}  // namespace teardown_out_of_memory_test
