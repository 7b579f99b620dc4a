/*
 * Tests connecting a handle to a test peer over a table of serial slots for each device model: the
 * handshake outcome, closing of the stream, the device's status byte and the connection-state
 * callback. Events the peer sends reach the handle after a flush, and storedAfterPolling uses the
 * core's pass counter to tell when the polling thread has drained them. A second part drives
 * SerialIOAdapter directly: which write slot it calls, how an empty read receiver is registered,
 * and that it closes the table once on destruction. The last test connects an OrblineCore by table
 * itself, which starts event polling, unlike a connect through the handle.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "c_api/Handles.hpp"
#include "c_api/SerialIOAdapter.hpp"
#include "device/BasePelixDevice.hpp"
#include "pelix/pelix.h"
#include "support/LogCapture.hpp"
#include "support/PeerSerialTable.hpp"
#include "support/WaitUntil.hpp"

namespace connection_test {

using namespace std::chrono_literals;
using pelix::internal::SerialIOAdapter;
using pelix::test::Bytes;
using pelix::test::HandleOnPeer;
using pelix::test::HandshakeReply;
using pelix::test::LogCapture;
using pelix::test::PeerSerialTable;
using pelix::test::TableSlots;
using pelix::test::TestPeer;
using pelix::test::TransmissionType;
using pelix::test::waitUntil;

// A model's name for test naming and the function that creates its handle.
struct ModelCase {
    const char* name;
    pelix_error (*create)(orb_base_t*);
};

// Lets gtest print the parameter as its name.
void PrintTo(const ModelCase& m, std::ostream* os) {
    *os << m.name;
}

const ModelCase kModels[] = {{"Orbline", pelix_CreateOrbline}, {"Glowmast", pelix_CreateGlowmast}};

// Records the connection-state callback's calls.
struct StateLog {
    // Guards calls, since record and take may run on different threads.
    std::mutex mutex;
    std::vector<bool> calls;
    static void record(bool connected, void* user) {
        auto* log = static_cast<StateLog*>(user);
        std::lock_guard<std::mutex> lock(log->mutex);
        log->calls.push_back(connected);
    }
    std::vector<bool> take() {
        std::lock_guard<std::mutex> lock(mutex);
        // Hands back the calls so far and empties the log, so each check sees only what followed
        // the previous one.
        return std::exchange(calls, {});
    }
};

class ConnectEachModel : public ::testing::TestWithParam<ModelCase> {};

INSTANTIATE_TEST_SUITE_P(Models, ConnectEachModel, ::testing::ValuesIn(kModels),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ConnectEachModel, ConnectOverATableThenDisconnect) {
    HandleOnPeer link(GetParam().create);
    StateLog states;
    // Registered before connecting, so that any report made while connecting would be seen.
    pelix_SetConnectionStateCallback(&link.handle, StateLog::record, &states);
    EXPECT_FALSE(pelix_IsConnected(&link.handle));

    ASSERT_EQ(link.connect(), PELIX_OK);
    EXPECT_TRUE(pelix_IsConnected(&link.handle));
    EXPECT_TRUE(pelix_GetCurrentStatus(&link.handle).connected);
    EXPECT_EQ(pelix_GetDeviceHealth(&link.handle), PELIX_STATUS_ACTIVE);
    EXPECT_GT(link.table().writeAllCalls(), 0);
    // Connecting wrote through write_all and never through the plain write slot.
    EXPECT_EQ(link.table().writeCalls(), 0) << "write_all is preferred";
    // A successful connect calls the callback with nothing.
    EXPECT_TRUE(states.take().empty()) << "connecting reports nothing";

    EXPECT_EQ(pelix_Disconnect(&link.handle), PELIX_OK);
    EXPECT_FALSE(pelix_IsConnected(&link.handle));
    EXPECT_EQ(pelix_GetDeviceHealth(&link.handle), PELIX_STATUS_NONE);
    // The table is closed once by the disconnect.
    EXPECT_EQ(link.table().closeCalls(), 1);
    EXPECT_EQ(states.take(), std::vector<bool>{false});

    // A second disconnect still reports false but closes nothing more: the count stays 1.
    EXPECT_EQ(pelix_Disconnect(&link.handle), PELIX_OK) << "also when not connected";
    EXPECT_EQ(states.take(), std::vector<bool>{false});
    EXPECT_EQ(link.table().closeCalls(), 1);

    // The same handle connects again after a disconnect.
    ASSERT_EQ(link.connect(), PELIX_OK) << "the handle is usable again";
    EXPECT_TRUE(pelix_IsConnected(&link.handle));
}

TEST_P(ConnectEachModel, FirmwareMajorThreeFailsAtOnceAndClosesTheTable) {
    LogCapture log;
    // A handshake time-out far longer than the bound, so that a connect
    // that waited it out shows however slow the machine.
    pelix::internal::SetHandshakeTimeoutForTesting(30000);
    HandleOnPeer link(GetParam().create);
    HandshakeReply old;
    old.major = 3;
    link.peer.answerHandshakes(old);
    const auto start = std::chrono::steady_clock::now();
    // The peer answers with major version 3, which the connect rejects with an I/O error.
    EXPECT_EQ(link.connect(), PELIX_ERR_IO);
    const auto waited = std::chrono::steady_clock::now() - start;
    // Set back to 0 right after the connect, before the checks.
    pelix::internal::SetHandshakeTimeoutForTesting(0);
    EXPECT_LT(waited, 15s) << "no waiting for the time-out";
    EXPECT_EQ(link.table().closeCalls(), 1);
    EXPECT_FALSE(pelix_IsConnected(&link.handle));
    EXPECT_TRUE(log.contains("Device version mismatch! Device version: 3, Driver version: 4"));
}

// The one test that waits for the real 5000 ms handshake time-out; the
// device tests of a silent device shorten it.
TEST(Connect, WithoutAnAnswerFailsAfterTheHandshakeTimeout) {
    HandleOnPeer link(pelix_CreateOrbline);
    link.peer.answerHandshakes(std::nullopt);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(link.connect(), PELIX_ERR_IO);
    // 4900 ms leaves a margin below the 5000 ms time-out for clock granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4900ms);
    EXPECT_EQ(link.table().closeCalls(), 1);
    EXPECT_FALSE(pelix_IsConnected(&link.handle));
}

TEST(Connect, WhileConnectedReplacesTheStream) {
    HandleOnPeer link(pelix_CreateGlowmast);
    StateLog states;
    pelix_SetConnectionStateCallback(&link.handle, StateLog::record, &states);
    ASSERT_EQ(link.connect(), PELIX_OK);
    // A reference to the first stream's table, which link.table() stops naming after the second
    // connect.
    PeerSerialTable& first = link.table();
    ASSERT_EQ(link.connect(), PELIX_OK);
    // The second connect closes the first stream, leaves the new one open, and reports nothing to
    // the callback.
    EXPECT_EQ(first.closeCalls(), 1) << "the first stream went at the second connect";
    EXPECT_EQ(link.table().closeCalls(), 0);
    EXPECT_TRUE(pelix_IsConnected(&link.handle));
    EXPECT_TRUE(states.take().empty());

    const int writesBefore = first.writeAllCalls();
    pelix_SetAutoPollEvents(&link.handle, false);
    const std::uint8_t raw[] = {1, 2, 3};
    pelix::internal::BaseOrblineCore* core =
        pelix_c_sdk::internal::coreOf(pelix_c_sdk::internal::internalOf(&link.handle));
    // As the C functions send: inside a call of the device.
    pelix_c_sdk::internal::enterCall(*pelix_c_sdk::internal::internalOf(&link.handle), [&] {
        core->SendRawCommand(raw, sizeof raw);
        return PELIX_OK;
    });
    EXPECT_EQ(link.sent().size(), 1u);
    // One transmission reached the peer over the new stream, and the first stream saw no further
    // write_all call.
    EXPECT_EQ(first.writeAllCalls(), writesBefore) << "nothing reaches the replaced stream";
}

// Whatever signed status byte a device reports reaches the caller unchanged,
// also values outside the enumeration's names.
TEST(DeviceHealth, CarriesAnyStatusByteTheDeviceReports) {
    struct Case {
        std::int8_t handshake;
        std::int8_t heartbeat;
    };
    // The extremes 127 and -128 and values outside the named statuses.
    for (const Case c : {Case{40, -100}, Case{127, -128}, Case{-2, 4}}) {
        HandleOnPeer link(pelix_CreateOrbline);
        HandshakeReply reply;
        reply.status = c.handshake;
        link.peer.answerHandshakes(reply);
        ASSERT_EQ(link.connect(), PELIX_OK);
        // Health reads the handshake's status byte first; a later heartbeat's byte replaces it.
        EXPECT_EQ(static_cast<int>(pelix_GetDeviceHealth(&link.handle)), c.handshake);
        link.peer.sendHeartbeat(c.heartbeat);
        ASSERT_TRUE(link.peer.flush());
        EXPECT_EQ(static_cast<int>(pelix_GetDeviceHealth(&link.handle)), c.heartbeat);
    }
}

TEST(Connect, NullArguments) {
    HandleOnPeer link(pelix_CreateOrbline);
    // A null table is rejected and the handle stays unconnected.
    EXPECT_EQ(pelix_ConnectIO_internal(&link.handle, nullptr), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_FALSE(pelix_IsConnected(&link.handle));
}

TEST(ConnectionCallback, HearsTheDevicesEventsUntilReplacedOrCleared) {
    HandleOnPeer link(pelix_CreateOrbline);
    ASSERT_EQ(link.connect(), PELIX_OK);
    StateLog first;
    StateLog second;
    pelix_SetConnectionStateCallback(&link.handle, StateLog::record, &first);
    // CONNECTED reports true and DISCONNECTED false; the heartbeat between them reports nothing.
    link.peer.sendEvent(PELIX_EVENT_CONNECTED, {4});
    link.peer.sendEvent(PELIX_EVENT_HEARTBEAT, {1});
    link.peer.sendEvent(PELIX_EVENT_DISCONNECTED, {4});
    ASSERT_TRUE(link.peer.flush());
    EXPECT_EQ(first.take(), (std::vector<bool>{true, false}));

    // Setting a second callback replaces the first, which then hears nothing.
    pelix_SetConnectionStateCallback(&link.handle, StateLog::record, &second);
    link.peer.sendEvent(PELIX_EVENT_CONNECTED);
    ASSERT_TRUE(link.peer.flush());
    EXPECT_TRUE(first.take().empty());
    EXPECT_EQ(second.take(), std::vector<bool>{true});

    // A null callback clears it: neither the peer's event nor the disconnect reaches the log.
    pelix_SetConnectionStateCallback(&link.handle, nullptr, &second);
    link.peer.sendEvent(PELIX_EVENT_DISCONNECTED);
    ASSERT_TRUE(link.peer.flush());
    EXPECT_EQ(pelix_Disconnect(&link.handle), PELIX_OK);
    EXPECT_TRUE(second.take().empty());
}

// ---- Event polling switch ----

// Stores one event on the device and tells how many events the store held
// once polling had its chance (taking them out): with polling on, after two
// passes of the polling thread; with polling off at once, no pass having run.
int storedAfterPolling(HandleOnPeer& link) {
    // The core behind the handle, whose pass counter tells when polling has run.
    const pelix::internal::BaseOrblineCore* core =
        pelix_c_sdk::internal::coreOf(pelix_c_sdk::internal::internalOf(&link.handle));
    const std::uint64_t passes = core->PollPassesForTesting();
    link.peer.sendEvent(PELIX_EVENT_ENABLED);
    EXPECT_TRUE(link.peer.flush());
    if (core->EventPollingActiveForTesting()) {
        // Counts from after the event was stored; waiting for two further passes makes sure at
        // least one whole pass ran after it.
        const std::uint64_t stored = core->PollPassesForTesting();
        EXPECT_TRUE(waitUntil([&] { return core->PollPassesForTesting() >= stored + 2; }))
            << "the polling thread runs its passes";
    } else {
        EXPECT_EQ(core->PollPassesForTesting(), passes) << "no polling pass while it is off";
    }
    pelix_event events[8];
    int count = -1;
    // Takes up to 8 stored events; count is set to how many were taken.
    EXPECT_EQ(pelix_GetEvents(&link.handle, events, 8, &count), PELIX_OK);
    return count;
}

TEST(AutoPoll, DrainsTheStoreWhileSwitchedOn) {
    HandleOnPeer link(pelix_CreateGlowmast);
    ASSERT_EQ(link.connect(), PELIX_OK);
    const pelix::internal::BaseOrblineCore* core =
        pelix_c_sdk::internal::coreOf(pelix_c_sdk::internal::internalOf(&link.handle));
    // A connect through the handle leaves polling off, so the event stays: 1.
    EXPECT_FALSE(core->EventPollingActiveForTesting()) << "connecting starts no polling";
    EXPECT_EQ(storedAfterPolling(link), 1);

    // With polling on, the thread takes the event first and GetEvents finds 0.
    pelix_SetAutoPollEvents(&link.handle, true);
    EXPECT_TRUE(core->EventPollingActiveForTesting());
    EXPECT_EQ(storedAfterPolling(link), 0) << "the polling thread took the event out";

    // Switching polling off again makes the event stay once more.
    pelix_SetAutoPollEvents(&link.handle, false);
    EXPECT_FALSE(core->EventPollingActiveForTesting());
    EXPECT_EQ(storedAfterPolling(link), 1);
}

// ---- The adapter ----

struct SlotCase {
    // viaWrite and viaWriteAll are the expected calls of each slot for the two writes below.
    const char* name;
    TableSlots slots;
    int viaWrite;
    int viaWriteAll;
};

void PrintTo(const SlotCase& c, std::ostream* os) {
    *os << c.name;
}

class AdapterWrites : public ::testing::TestWithParam<SlotCase> {};

// Both, WriteOnly and WriteAllOnly give two writes through the slot they have, write_all when both
// are present; Neither gives none.
INSTANTIATE_TEST_SUITE_P(
    Slots, AdapterWrites,
    ::testing::Values(SlotCase{"Both", TableSlots{}, 0, 2},
                      SlotCase{"WriteOnly", TableSlots{true, false, true, true}, 2, 0},
                      SlotCase{"WriteAllOnly", TableSlots{false, true, true, true}, 0, 2},
                      SlotCase{"Neither", TableSlots{false, false, true, true}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(AdapterWrites, PreferWriteAll) {
    TestPeer peer;
    PeerSerialTable table(peer, GetParam().slots);
    {
        // Scoped so that the adapter is destroyed, closing the table, before the counts are
        // checked.
        SerialIOAdapter adapter(table.table());
        const std::uint8_t bytes[] = {0x02, 0x01, 0x00};
        adapter.writeBytes(bytes, sizeof bytes);
        adapter.writeBytes(bytes, sizeof bytes);
    }
    EXPECT_EQ(table.writeCalls(), GetParam().viaWrite);
    EXPECT_EQ(table.writeAllCalls(), GetParam().viaWriteAll);
    EXPECT_EQ(table.closeCalls(), 1) << "the adapter owns the stream";
    ASSERT_TRUE(peer.flush());
    const int arrived = GetParam().viaWrite + GetParam().viaWriteAll;
    // Every write that went through a slot reached the peer; with neither slot nothing arrives.
    EXPECT_EQ(peer.writes().size(), static_cast<std::size_t>(arrived));
}

TEST(Adapter, AnEmptyReceiverKeepsTheTrampolineAndDropsWhatArrives) {
    TestPeer peer;
    PeerSerialTable table(peer);
    SerialIOAdapter adapter(table.table());
    std::mutex mutex;
    Bytes received;
    // Appends under the mutex, since the bytes can arrive on a thread other than the test's.
    auto receiver = [&](const std::uint8_t* data, std::size_t length,
                        const pelix::internal::DeviceLife::Pass*) {
        std::lock_guard<std::mutex> lock(mutex);
        received.insert(received.end(), data, data + length);
    };
    auto take = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(received, {});
    };

    adapter.setReadCallback(receiver);
    peer.sendRaw({1, 2});
    ASSERT_TRUE(peer.flush());
    EXPECT_EQ(take(), (Bytes{1, 2}));

    // An empty receiver is still registered with the table, for 2 registrations; bytes that then
    // arrive are dropped.
    adapter.setReadCallback({});
    EXPECT_EQ(table.setReadCallbackCalls(), 2) << "registered again, also for an empty receiver";
    peer.sendRaw({3});
    ASSERT_TRUE(peer.flush());
    EXPECT_TRUE(take().empty());

    // Registering the receiver again brings delivery back.
    adapter.setReadCallback(receiver);
    peer.sendRaw({4});
    ASSERT_TRUE(peer.flush());
    EXPECT_EQ(take(), (Bytes{4}));
}

// Missing slots are skipped: nothing is called through them, nothing is
// logged, and a close slot given alone still closes the stream, once.
struct CloseOnly {
    int closes = 0;
    void* closedUser = nullptr;
    // Counts closes and records the user pointer the adapter handed over.
    static void close(void* user) {
        auto* self = static_cast<CloseOnly*>(user);
        ++self->closes;
        self->closedUser = user;
    }
};

TEST(Adapter, TableWithoutSlotsIsHarmless) {
    LogCapture log;
    CloseOnly user;
    // Every slot null; only the user pointer is set.
    pelix_serial_io empty{};
    empty.user = &user;
    // A copy of the empty table with only the close slot filled in.
    pelix_serial_io closeOnly = empty;
    closeOnly.close = CloseOnly::close;
    const std::uint8_t byte = 0;
    // Each adapter lives for one iteration; the close happens when it is destroyed.
    for (const pelix_serial_io& table : {empty, closeOnly}) {
        SerialIOAdapter adapter(table);
        adapter.writeBytes(&byte, 1);
        adapter.setReadCallback(
            [](const std::uint8_t*, std::size_t, const pelix::internal::DeviceLife::Pass*) {});
        adapter.setReadCallback({});
        // Nothing is closed while the adapter still exists.
        EXPECT_EQ(user.closes, 0) << "closed only with the adapter";
    }
    // After both iterations exactly one close happened: the close-only table's.
    EXPECT_EQ(user.closes, 1) << "the table without slots closes nothing";
    EXPECT_EQ(user.closedUser, &user);
    // Skipping the missing slots logged nothing.
    EXPECT_TRUE(log.lines().empty());
}

// ---- The core's own connect by table ----

TEST(CoreConnect, ByTableStartsEventPollingAndFailsWith5) {
    TestPeer peer;
    PeerSerialTable good(peer);
    pelix::internal::OrblineCore core;
    // The core's own connect by table turns event polling on, unlike a connect through the handle.
    ASSERT_EQ(core.Connect(good.table()), PELIX_OK);
    EXPECT_TRUE(core.IsConnected());
    EXPECT_TRUE(core.EventPollingActiveForTesting());
    pelix::internal::Eventing::Event event;
    event.header.type = PELIX_EVENT_ENABLED;
    // Stores an event directly, which the polling thread should then drain.
    core.HandleEvent(event);
    const std::uint64_t stored = core.PollPassesForTesting();
    EXPECT_TRUE(waitUntil([&] { return core.PollPassesForTesting() >= stored + 2; }));
    EXPECT_TRUE(core.DrainEvents().empty()) << "event polling runs after the core's own connect";

    HandshakeReply old;
    // Major version 5 is rejected too, with an I/O error.
    old.major = 5;
    peer.answerHandshakes(old);
    PeerSerialTable bad(peer);
    EXPECT_EQ(core.Connect(bad.table()), PELIX_ERR_IO);
    // The rejected stream is closed, the earlier good one has been closed once, and the core ends
    // up not connected.
    EXPECT_EQ(bad.closeCalls(), 1);
    EXPECT_EQ(good.closeCalls(), 1);
    EXPECT_FALSE(core.IsConnected());
}

}  // namespace connection_test
