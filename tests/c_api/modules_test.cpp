/*
 * Tests the C API's module data path on handles linked to a simulated peer: registering a callback
 * per module name, polling to hand queued records to the callbacks, and taking records one at a
 * time with pelix_GetLatestData. Each ModuleTest empties the shared g_deliveries collector and
 * connects; the peer then sends module-data payloads whose records are tagged with IDCreator ids,
 * and the test checks what the callbacks saw and what is still queued. Later tests cover callbacks
 * that re-register or unregister during a poll, registration, polling and arrival on several
 * threads at once, dispatch through a missing, empty or replaced vtable, and deleting the device
 * object while a poll is parked inside a callback.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "c_api/DeviceInternal.hpp"
#include "c_api/Handles.hpp"
#include "foundation/IDCreator.hpp"
#include "pelix/pelix.h"
#include "support/PeerSerialTable.hpp"
#include "support/WaitUntil.hpp"

namespace {

using pelix::internal::IDCreator;
using pelix::test::Bytes;
using pelix::test::HandleOnPeer;
using pelix::test::moduleDataPayload;

// Ids the peer tags records with; the tests expect a record tagged kTemp to reach whatever is
// registered under the name "temp".
const std::uint16_t kTemp = IDCreator::createId("temp");
const std::uint16_t kHumidity = IDCreator::createId("humidity");

// What a module callback saw.
struct Delivery {
    std::string module;
    Bytes data;
    void* user;
    // The user pointer is compared by address, so a test can tell which registration's user data
    // came with a record.
    bool operator==(const Delivery& o) const {
        return module == o.module && data == o.data && user == o.user;
    }
};

// Callbacks may run on threads other than the test's, so every access takes the mutex; take()
// returns everything seen and empties the list in one locked step, so no delivery is reported
// twice.
struct Deliveries {
    std::mutex mutex;
    std::vector<Delivery> seen;
    void add(const char* module, const std::uint8_t* data, size_t len, void* user) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back({module, Bytes(data, data + len), user});
    }
    std::vector<Delivery> take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(seen, {});
    }
};

// A global so that plain function-pointer callbacks can reach it; SetUp empties it before each
// test.
Deliveries g_deliveries;

void collect(const char* module, const std::uint8_t* data, size_t len, void* user) {
    g_deliveries.add(module, data, len, user);
}

// The "other:" prefix makes a delivery through this callback show a different module string, so a
// test can tell which of two registrations for one name was called.
void collectOther(const char* module, const std::uint8_t* data, size_t len, void* user) {
    g_deliveries.add((std::string("other:") + module).c_str(), data, len, user);
}

// Only the addresses matter: they serve as distinct user pointers and their values are never read.
int g_userA = 0;
int g_userB = 0;

class ModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Drops deliveries left over from an earlier test.
        g_deliveries.take();
        // Every test starts connected; while disconnected pelix_GetLatestData answers
        // PELIX_ERR_NOT_CONNECTED.
        ASSERT_EQ(link.connect(), PELIX_OK);
    }
    // Sends all the records in one payload and flushes it; the ASSERT ends only this helper, not
    // the calling test.
    void queue(const std::vector<std::pair<std::uint16_t, Bytes>>& records) {
        link.peer.sendModuleData(moduleDataPayload(records));
        ASSERT_TRUE(link.peer.flush());
    }
    // The module's records of `length` bytes, as pelix_GetLatestData hands
    // them out (it does not tell the length).
    std::vector<Bytes> drain(const char* module, std::size_t length) {
        std::vector<Bytes> out;
        Bytes buffer(length);
        // Stops at the first answer other than PELIX_OK, usually once the queue is empty. The
        // buffer is reused, so a record shorter than `length` keeps the bytes of the record before
        // it: a one-byte {7} after {9, 9} would come out as {7, 9}.
        while (pelix_GetLatestData(handle(), module, buffer.data(), buffer.size()) == PELIX_OK) {
            out.push_back(buffer);
        }
        return out;
    }
    orb_base_t* handle() { return &link.handle; }
    // An Orbline handle; handle() points into this object.
    HandleOnPeer link{pelix_CreateOrbline};
};

// A null callback or a null name is refused. A second registration under one name replaces the
// first, so only collect, with &g_userB, sees the record.
TEST_F(ModuleTest, RegisterRefusesNullsAndKeepsOneEntryPerName) {
    EXPECT_EQ(pelix_RegisterModule(handle(), "temp", nullptr, nullptr), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pelix_RegisterModule(handle(), nullptr, collect, nullptr),
              PELIX_ERR_INVALID_ARGUMENT);
    ASSERT_EQ(pelix_RegisterModule(handle(), "temp", collectOther, &g_userA), PELIX_OK);
    ASSERT_EQ(pelix_RegisterModule(handle(), "temp", collect, &g_userB), PELIX_OK);
    queue({{kTemp, {1, 2}}});
    EXPECT_EQ(pelix_PollModules(handle()), PELIX_OK);
    EXPECT_EQ(g_deliveries.take(), (std::vector<Delivery>{{"temp", {1, 2}, &g_userB}}));
}

// One poll delivers both payloads, skips the empty record and leaves the humidity record alone,
// since nothing is registered for it. A second poll finds nothing.
TEST_F(ModuleTest, OnePollHandsOverEveryQueuedRecordOldestFirst) {
    ASSERT_EQ(pelix_RegisterModule(handle(), "temp", collect, &g_userA), PELIX_OK);
    queue({{kTemp, {1, 1}}, {kHumidity, {9, 9}}, {kTemp, {}}, {kTemp, {2, 2}}});
    queue({{kTemp, {3, 3}}});
    EXPECT_EQ(pelix_PollModules(handle()), PELIX_OK);
    EXPECT_EQ(g_deliveries.take(), (std::vector<Delivery>{{"temp", {1, 1}, &g_userA},
                                                          {"temp", {2, 2}, &g_userA},
                                                          {"temp", {3, 3}, &g_userA}}))
        << "the empty record is skipped";
    EXPECT_EQ(pelix_PollModules(handle()), PELIX_OK);
    EXPECT_TRUE(g_deliveries.take().empty());
    EXPECT_EQ(drain("humidity", 2), (std::vector<Bytes>{{9, 9}}))
        << "an unregistered module keeps its records";
}

TEST_F(ModuleTest, UnregisteredModulesKeepTheirRecords) {
    // Unregistering a name that was never registered, or a null name, is an invalid argument.
    EXPECT_EQ(pelix_UnregisterModule(handle(), "temp"), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pelix_UnregisterModule(handle(), nullptr), PELIX_ERR_INVALID_ARGUMENT);
    ASSERT_EQ(pelix_RegisterModule(handle(), "temp", collect, nullptr), PELIX_OK);
    ASSERT_EQ(pelix_RegisterModule(handle(), "humidity", collect, nullptr), PELIX_OK);
    EXPECT_EQ(pelix_UnregisterModule(handle(), "temp"), PELIX_OK);
    // Unregistering the same name twice: the second call fails like an unknown name.
    EXPECT_EQ(pelix_UnregisterModule(handle(), "temp"), PELIX_ERR_INVALID_ARGUMENT);
    queue({{kTemp, {5, 5}}, {kHumidity, {6, 6}}});
    EXPECT_EQ(pelix_PollModules(handle()), PELIX_OK);
    EXPECT_EQ(g_deliveries.take(), (std::vector<Delivery>{{"humidity", {6, 6}, nullptr}}));
    // The temp record that arrived after unregistration stays queued for pelix_GetLatestData.
    EXPECT_EQ(drain("temp", 2), (std::vector<Bytes>{{5, 5}}));
}

TEST_F(ModuleTest, PollingOffDeliversNothingUntilSwitchedOnAgain) {
    ASSERT_EQ(pelix_RegisterModule(handle(), "temp", collect, nullptr), PELIX_OK);
    // With polling off, records still queue; after it is switched back on, {1, 1} is delivered
    // ahead of the later {2, 2}.
    EXPECT_EQ(pelix_SetModulePollingEnabled(handle(), false), PELIX_OK);
    queue({{kTemp, {1, 1}}});
    EXPECT_EQ(pelix_PollModules(handle()), PELIX_OK);
    EXPECT_TRUE(g_deliveries.take().empty());
    EXPECT_EQ(pelix_SetModulePollingEnabled(handle(), true), PELIX_OK);
    queue({{kTemp, {2, 2}}});
    EXPECT_EQ(pelix_PollModules(handle()), PELIX_OK);
    EXPECT_EQ(g_deliveries.take(),
              (std::vector<Delivery>{{"temp", {1, 1}, nullptr}, {"temp", {2, 2}, nullptr}}));
}

TEST_F(ModuleTest, NothingMovesWhileDisconnectedAndTheQueuesSurvive) {
    ASSERT_EQ(pelix_RegisterModule(handle(), "temp", collect, nullptr), PELIX_OK);
    queue({{kTemp, {1, 1}}, {kTemp, {2, 2}}});
    ASSERT_EQ(pelix_Disconnect(handle()), PELIX_OK);
    std::uint8_t buffer[8];
    // While disconnected, GetLatestData refuses, but PollModules still answers PELIX_OK and
    // delivers nothing.
    EXPECT_EQ(pelix_GetLatestData(handle(), "temp", buffer, sizeof buffer),
              PELIX_ERR_NOT_CONNECTED);
    EXPECT_EQ(pelix_PollModules(handle()), PELIX_OK);
    EXPECT_TRUE(g_deliveries.take().empty());

    ASSERT_EQ(link.connect(), PELIX_OK);
    // After reconnecting, both the registration and the two queued records are still there.
    EXPECT_EQ(pelix_PollModules(handle()), PELIX_OK) << "registrations survive too";
    EXPECT_EQ(g_deliveries.take(),
              (std::vector<Delivery>{{"temp", {1, 1}, nullptr}, {"temp", {2, 2}, nullptr}}));
}

TEST_F(ModuleTest, LatestDataTakesTheOldestAndLeavesTheRest) {
    // Five records: {1,1}, {2,2}, {3,3}, an empty one, and {4,4,4}.
    queue({{kTemp, {1, 1}}, {kTemp, {2, 2}}, {kTemp, {3, 3}}, {kTemp, {}}, {kTemp, {4, 4, 4}}});
    std::uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // The four-byte buffer takes {1,1} in its first two bytes; the other two keep 0xEE.
    ASSERT_EQ(pelix_GetLatestData(handle(), "temp", buffer, sizeof buffer), PELIX_OK);
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{1, 1, 0xEE, 0xEE})) << "the rest keeps its bytes";
    ASSERT_EQ(pelix_GetLatestData(handle(), "temp", buffer, 2), PELIX_OK);
    EXPECT_EQ(Bytes(buffer, buffer + 2), (Bytes{2, 2})) << "a buffer of the record's length";
    // A one-byte buffer for {3,3} is refused, and the record is dropped rather than kept for a
    // larger buffer.
    EXPECT_EQ(pelix_GetLatestData(handle(), "temp", buffer, 1), PELIX_ERR_INVALID_ARGUMENT)
        << "one byte short";
    // The next call meets the empty record and answers PELIX_ERR_TIMEOUT, which uses it up, so the
    // call after that returns {4,4,4}.
    EXPECT_EQ(pelix_GetLatestData(handle(), "temp", buffer, sizeof buffer), PELIX_ERR_TIMEOUT)
        << "the refused record is gone and the empty one gives 4";
    ASSERT_EQ(pelix_GetLatestData(handle(), "temp", buffer, sizeof buffer), PELIX_OK);
    EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{4, 4, 4}));
    EXPECT_EQ(pelix_GetLatestData(handle(), "temp", buffer, sizeof buffer), PELIX_ERR_TIMEOUT);

    // An empty or null name, a null buffer and a zero size are each refused.
    EXPECT_EQ(pelix_GetLatestData(handle(), "", buffer, sizeof buffer), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pelix_GetLatestData(handle(), nullptr, buffer, sizeof buffer),
              PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pelix_GetLatestData(handle(), "temp", nullptr, sizeof buffer),
              PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pelix_GetLatestData(handle(), "temp", buffer, 0), PELIX_ERR_INVALID_ARGUMENT);
}

// Two callbacks that each hand the module over to the other after every
// record: every record still reaches one of them exactly once, in order,
// across as many polls as it takes, ahead of records that arrive meanwhile.
TEST_F(ModuleTest, CallbackReplacingItselfDuringAPollLosesNoRecord) {
    struct Relay {
        orb_base_t* handle;
        // Each entry pairs the callback's letter with the record's first byte.
        std::vector<std::pair<char, int>> seen;  // which callback, record number
    } relay{handle(), {}};
    // Static and capture-free, so each lambda converts to a plain callback pointer and can still
    // name the other through kSides.
    static const pelix_module_data_callback kSides[2] = {
        [](const char*, const std::uint8_t* data, size_t, void* user) {
            auto* r = static_cast<Relay*>(user);
            r->seen.push_back({'A', data[0]});
            // Registering again from inside the callback: the next record must go to the newly
            // registered side.
            EXPECT_EQ(pelix_RegisterModule(r->handle, "temp", kSides[1], r), PELIX_OK);
        },
        [](const char*, const std::uint8_t* data, size_t, void* user) {
            auto* r = static_cast<Relay*>(user);
            r->seen.push_back({'B', data[0]});
            EXPECT_EQ(pelix_RegisterModule(r->handle, "temp", kSides[0], r), PELIX_OK);
        }};
    ASSERT_EQ(pelix_RegisterModule(handle(), "temp", kSides[0], &relay), PELIX_OK);
    auto queueNumbers = [&](int first, int count) {
        std::vector<std::pair<std::uint16_t, Bytes>> records;
        for (int n = first; n < first + count; ++n) {
            records.push_back({kTemp, {static_cast<std::uint8_t>(n)}});
        }
        queue(records);
    };
    queueNumbers(0, 10);
    // Three polls for ten records; the records may take more polls than this, and the loop below
    // keeps polling.
    for (int poll = 0; poll < 3; ++poll) {
        EXPECT_EQ(pelix_PollModules(handle()), PELIX_OK);
    }
    queueNumbers(10, 5);
    // At most 20 polls, so a lost record fails the size check below instead of hanging the test.
    for (int poll = 0; poll < 20 && relay.seen.size() < 15; ++poll) {
        EXPECT_EQ(pelix_PollModules(handle()), PELIX_OK);
    }
    ASSERT_EQ(relay.seen.size(), 15u);
    for (int n = 0; n < 15; ++n) {
        // Record 0 goes to A, which was registered first, and the sides take turns: even numbers
        // to A, odd to B.
        EXPECT_EQ(relay.seen[n], std::make_pair(n % 2 == 0 ? 'A' : 'B', n)) << "record " << n;
    }
    std::uint8_t buffer[1];
    // Every record was handed to a callback; none is left queued.
    EXPECT_EQ(pelix_GetLatestData(handle(), "temp", buffer, sizeof buffer), PELIX_ERR_TIMEOUT);
}

// No call once the unregistration has returned, though the poll is under
// way; the records it had not handed over yet stay queued.
TEST_F(ModuleTest, UnregisterFromAnotherThreadDuringAPoll) {
    struct State {
        orb_base_t* handle;
        int calls = 0;
    } state{handle()};
    ASSERT_EQ(pelix_RegisterModule(
                  handle(), "temp",
                  [](const char*, const std::uint8_t*, size_t, void* user) {
                      auto* s = static_cast<State*>(user);
                      if (++s->calls == 1) {
                          // Returns only because no lock is held during the call.
                          std::thread([s] {
                              EXPECT_EQ(pelix_UnregisterModule(s->handle, "temp"), PELIX_OK);
                          }).join();
                      }
                  },
                  &state),
              PELIX_OK);
    queue({{kTemp, {1, 1}}, {kTemp, {2, 2}}, {kTemp, {3, 3}}});
    EXPECT_EQ(pelix_PollModules(handle()), PELIX_OK);
    // Only the first record reached the callback, though two more were due in the same poll.
    EXPECT_EQ(state.calls, 1);
    EXPECT_EQ(drain("temp", 2), (std::vector<Bytes>{{2, 2}, {3, 3}}));
}

// Records taken out while registrations come and go are each one of those
// sent, whole, once, and in the order sent, whichever way they leave (a poll's
// callback or pelix_GetLatestData); afterwards the module works as before.
TEST_F(ModuleTest, RegistrationsPollsAndArrivalsOnSeveralThreads) {
    std::atomic<bool> stop{false};
    struct Seen {
        std::mutex mutex;
        std::vector<Bytes> records;
    } called;
    // Capture-free so that it converts to a callback pointer; it receives its Seen through the
    // user pointer.
    auto record = [](const char* module, const std::uint8_t* data, size_t len, void* user) {
        auto* seen = static_cast<Seen*>(user);
        EXPECT_STREQ(module, "temp");
        std::lock_guard<std::mutex> lock(seen->mutex);
        seen->records.emplace_back(data, data + len);
    };
    // Registers and unregisters over and over, so records arrive with the module sometimes
    // registered and sometimes not.
    std::thread registrar([&] {
        while (!stop) {
            pelix_RegisterModule(handle(), "temp", record, &called);
            pelix_UnregisterModule(handle(), "temp");
        }
    });
    // Used only by the poller thread and read after it is joined, so it needs no lock.
    std::vector<Bytes> taken;  // the poller's own
    std::thread poller([&] {
        while (!stop) {
            pelix_PollModules(handle());
            // Four bytes for a two-byte record; the 0xEE tail checked below shows that exactly two
            // bytes were written.
            std::uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
            if (pelix_GetLatestData(handle(), "temp", buffer, sizeof buffer) == PELIX_OK) {
                EXPECT_EQ(Bytes(buffer + 2, buffer + 4), (Bytes{0xEE, 0xEE})) << "two bytes";
                taken.emplace_back(buffer, buffer + 2);
            }
        }
    });
    for (int i = 0; i < 200; ++i) {
        // Record i is {i, 0} for i from 0 to 199, so its first byte tells its place in the order
        // sent.
        link.peer.sendModuleData(moduleDataPayload({{kTemp, {static_cast<std::uint8_t>(i), 0}}}));
    }
    EXPECT_TRUE(link.peer.flush());
    // Stopping right after the flush may leave records queued; the registration below takes them
    // out.
    stop = true;
    registrar.join();
    poller.join();

    // What is still queued leaves through a registration made now, after the
    // rest and in order; a record sent now comes last.
    ASSERT_EQ(pelix_RegisterModule(handle(), "temp", record, &called), PELIX_OK);
    link.peer.sendModuleData(moduleDataPayload({{kTemp, {0xFF, 1}}}));
    ASSERT_TRUE(link.peer.flush());
    // 202 polls, enough even if each poll handed over just one of the up to 201 queued records.
    for (int polls = 0; polls <= 201; ++polls) {
        EXPECT_EQ(pelix_PollModules(handle()), PELIX_OK);
    }
    std::lock_guard<std::mutex> lock(called.mutex);
    ASSERT_FALSE(called.records.empty());
    // The record sent after the registration must come after every record still queued.
    EXPECT_EQ(called.records.back(), (Bytes{0xFF, 1}));
    called.records.pop_back();

    std::vector<bool> seen(200, false);
    // Checked separately for the callbacks and for the poller's own takes: first bytes strictly
    // rise along each way, and no record leaves by both.
    for (const std::vector<Bytes>* way : {&called.records, &taken}) {
        int last = -1;
        for (const Bytes& r : *way) {
            ASSERT_EQ(r.size(), 2u);
            EXPECT_EQ(r[1], 0) << "a record that was sent";
            EXPECT_GT(r[0], last) << "in the order sent, each once";
            last = r[0];
            EXPECT_FALSE(seen[r[0]]) << "record " << last << " left twice";
            seen[r[0]] = true;
        }
    }
}

// ---- The handle's table ----

TEST(ModuleTable, OtherModelsTableAnswers7BeforeTheConnection) {
    orb_base_t handle{};
    ASSERT_EQ(pelix_CreateOrbline(&handle), PELIX_OK);
    // An Orbline handle given kGlowmastVtable: every module call answers not supported.
    handle.vtable = &pelix_c_sdk::internal::kGlowmastVtable;
    std::uint8_t buffer[4];
    EXPECT_EQ(pelix_RegisterModule(&handle, "temp", collect, nullptr), PELIX_ERR_NOT_SUPPORTED);
    EXPECT_EQ(pelix_UnregisterModule(&handle, "temp"), PELIX_ERR_NOT_SUPPORTED);
    EXPECT_EQ(pelix_GetLatestData(&handle, "temp", buffer, sizeof buffer), PELIX_ERR_NOT_SUPPORTED);
    EXPECT_EQ(pelix_SetModulePollingEnabled(&handle, true), PELIX_ERR_NOT_SUPPORTED);
    EXPECT_EQ(pelix_PollModules(&handle), PELIX_ERR_NOT_SUPPORTED);
    handle.vtable = &pelix_c_sdk::internal::kOrblineVtable;
    // With its own table back, the same call reaches the connection check and answers
    // PELIX_ERR_NOT_CONNECTED, so the support check comes first.
    EXPECT_EQ(pelix_GetLatestData(&handle, "temp", buffer, sizeof buffer), PELIX_ERR_NOT_CONNECTED);
    pelix_DestroyOrbline(&handle);
}

// The arguments a forged get_latest_data slot received. It is a global because that slot is a
// capture-free lambda.
struct ForgedCall {
    orb_base_t* handle = nullptr;
    std::string module;
    void* out = nullptr;
    size_t size = 0;
};
ForgedCall g_forged;

TEST(ModuleTable, MissingTableOrSlotAnswers7AndASlotGetsTheArguments) {
    orb_base_t handle{};
    ASSERT_EQ(pelix_CreateGlowmast(&handle), PELIX_OK);
    const orb_vtable_t* own = handle.vtable;
    std::uint8_t buffer[4];
    auto expectAll7 = [&] {
        EXPECT_EQ(pelix_RegisterModule(&handle, "temp", collect, nullptr), PELIX_ERR_NOT_SUPPORTED);
        EXPECT_EQ(pelix_UnregisterModule(&handle, "temp"), PELIX_ERR_NOT_SUPPORTED);
        EXPECT_EQ(pelix_GetLatestData(&handle, "temp", buffer, sizeof buffer),
                  PELIX_ERR_NOT_SUPPORTED);
        EXPECT_EQ(pelix_SetModulePollingEnabled(&handle, false), PELIX_ERR_NOT_SUPPORTED);
        EXPECT_EQ(pelix_PollModules(&handle), PELIX_ERR_NOT_SUPPORTED);
    };
    // A null table and a zero-initialized table with no slots both answer not supported for every
    // module call.
    handle.vtable = nullptr;
    expectAll7();
    const orb_vtable_t empty{};
    handle.vtable = &empty;
    expectAll7();

    orb_vtable_t forged{};
    // A table with only this slot filled: the call must reach it with the handle, module, buffer
    // and size unchanged, and return its answer.
    forged.get_latest_data = [](orb_base_t* h, const char* module, void* out, size_t size) {
        g_forged = {h, module, out, size};
        return PELIX_ERR_TIMEOUT;
    };
    handle.vtable = &forged;
    EXPECT_EQ(pelix_GetLatestData(&handle, "temp", buffer, 3), PELIX_ERR_TIMEOUT);
    EXPECT_EQ(g_forged.handle, &handle);
    EXPECT_EQ(g_forged.module, "temp");
    EXPECT_EQ(g_forged.out, buffer);
    EXPECT_EQ(g_forged.size, 3u);

    // The handle's own table goes back before destroying, so destruction goes through the real
    // table.
    handle.vtable = own;
    pelix_DestroyGlowmast(&handle);

    // After destruction the handle counts as empty and is refused like a null handle.
    EXPECT_EQ(pelix_PollModules(&handle), PELIX_ERR_INVALID_ARGUMENT) << "an empty handle";
    EXPECT_EQ(pelix_PollModules(nullptr), PELIX_ERR_INVALID_ARGUMENT);
}

// An object deleted directly (not by its handle's destroy) while a module
// poll on another thread is inside a callback: the object's life ends before
// anything of it goes, so the poll finishes on a whole object and starts no
// further callback.
struct ParkedPoll {
    // calls counts callback entries; release lets the parked first call return.
    std::atomic<int> calls{0};
    std::atomic<bool> release{false};
};
ParkedPoll g_parked;

// Only the first call blocks, for at most ten seconds, until release is set.
void parkFirstCall(const char*, const std::uint8_t*, size_t, void*) {
    if (g_parked.calls.fetch_add(1) == 0) {
        pelix::test::waitUntil([] { return g_parked.release.load(); }, std::chrono::seconds(10));
    }
}

TEST(ModuleObjectEnd, ADirectDeleteWaitsForThePollUnderWayAndStartsNoFurtherCallback) {
    // Runs the same scenario for both kinds of handle.
    for (const HandleOnPeer::CreateFunction create : {pelix_CreateOrbline, pelix_CreateGlowmast}) {
        SCOPED_TRACE(create == pelix_CreateOrbline ? "Orbline" : "Glowmast");
        g_parked.calls = 0;
        g_parked.release = false;
        HandleOnPeer link{create};
        ASSERT_EQ(link.connect(), PELIX_OK);
        ASSERT_EQ(pelix_RegisterModule(&link.handle, "temp", parkFirstCall, nullptr), PELIX_OK);
        link.peer.sendModuleData(moduleDataPayload({{kTemp, {1}}, {kTemp, {2}}, {kTemp, {3}}}));
        ASSERT_TRUE(link.peer.flush());

        std::thread poll([&] { EXPECT_EQ(pelix_PollModules(&link.handle), PELIX_OK); });
        // Waits until the poll is inside the first callback.
        ASSERT_TRUE(pelix::test::waitUntil([] { return g_parked.calls.load() == 1; }));
        pelix_c_sdk::internal::DeviceInternalBase* object =
            pelix_c_sdk::internal::internalOf(&link.handle);
        // Held as a shared_ptr so that Retired() can still be read while the object is being
        // deleted.
        const std::shared_ptr<pelix::internal::DeviceLife> life = object->Life();
        // Deleted on its own thread because the delete waits for the parked poll to finish.
        std::thread deleter([object] { delete object; });
        // Its life has ended: whatever the destructor frees before waiting
        // for the poll has gone by now.
        ASSERT_TRUE(pelix::test::waitUntil([&] { return life->Retired(); }));
        // The link has not been closed while the callback is still parked.
        EXPECT_EQ(link.table().closeCalls(), 0) << "the link stays while the poll runs";
        g_parked.release = true;
        poll.join();
        deleter.join();
        // The handle's object has been deleted, so the handle is cleared.
        link.handle = orb_base_t{};
        // Records 2 and 3 never reached a callback.
        EXPECT_EQ(g_parked.calls.load(), 1) << "no callback starts once the object ends";
        EXPECT_EQ(link.table().closeCalls(), 1);
    }
}

}  // namespace
