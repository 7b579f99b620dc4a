/*
 * Tests the C handle layer for the Orbline and Glowmast models. It covers creating and destroying
 * handles in place and allocated, destroying with the other model's function, handles whose object
 * is a `ForeignDevice`, and zeroed handles. It then checks event delivery order, handlers added
 * during delivery, and status and health. `internalOf` fetches the object behind a handle, and
 * `objectAs`, `withModel`, `deviceBaseOf` and `coreOf` check which model it belongs to. Connected
 * handles come from `HandleOnPeer`, or from `PeerSerialTable` handed to
 * `pelix_ConnectIO_internal`.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "c_api/DeviceInternal.hpp"
#include "c_api/Handles.hpp"
#include "pelix/pelix.h"
#include "support/PeerSerialTable.hpp"

namespace handles_test {

using pelix::test::Bytes;
using pelix::test::HandleOnPeer;
using pelix::test::PeerSerialTable;
using pelix::test::TestPeer;
using namespace pelix_c_sdk::internal;

// An object behind a handle that is of neither model: records what the C
// functions ask of it.
class ForeignDevice final : public DeviceInternalBase {
  public:
    // Logs into the caller's vector, which must outlive the object; the destructor's entry shows
    // when a destroy frees it.
    explicit ForeignDevice(std::vector<std::string>& calls) : calls(calls) {}
    ~ForeignDevice() override { calls.push_back("destroyed"); }

    void SetDispatchFunction(DispatchFunction) override { calls.push_back("dispatch"); }
    void AddEventHandler(pelix_event_callback, void*) override { calls.push_back("handler"); }
    void AddInternalEventHandler(std::shared_ptr<InternalEventHandler>) override {}
    // Always reports connected, so functions that check the connection go on to reach the model
    // checks.
    bool IsConnected() const override { return true; }
    void Disconnect() override { calls.push_back("disconnect"); }
    void NotifyConnectionState(const pelix::internal::DeviceLife::Pass&, bool connected) override {
        calls.push_back(connected ? "notify true" : "notify false");
    }
    std::optional<pelix::Event> GetLatestEvent() const override { return std::nullopt; }
    void GetDeviceHealth(pelix_status*) const override {}
    void GetConnectionStatus(bool*, bool*) const override {}
    void SendConfigurationInternal(const std::uint8_t*, std::uint32_t) override {}
    void SetConnectionStateCallback(pelix_connection_state_callback, void*,
                                    std::shared_ptr<void>) override {}

    std::vector<std::string>& calls;
};

// Puts a new `ForeignDevice` behind a handle with whichever table the test chooses; the handle's
// destroy function then owns and frees it.
orb_base_t foreignHandle(std::vector<std::string>& calls, const orb_vtable_t* table) {
    orb_base_t handle{};
    handle.internal = static_cast<DeviceInternalBase*>(new ForeignDevice(calls));
    handle.vtable = table;
    return handle;
}

TEST(Version, TextAndNumbers) {
    // The version text and its three number getters must agree.
    EXPECT_STREQ(pelix_GetVersion(), "4.2.0");
    EXPECT_EQ(pelix_GetVersionMajor(), 4);
    EXPECT_EQ(pelix_GetVersionMinor(), 2);
    EXPECT_EQ(pelix_GetVersionPatch(), 0);
}

// ---- Create and destroy, both models, both forms ----

struct ModelCase {
    const char* name;
    pelix_error (*create)(orb_base_t*);
    pelix_error (*createAlloc)(orb_base_t**);
    void (*destroy)(orb_base_t*);
    void (*destroyAlloc)(orb_base_t*);
    const orb_vtable_t* table;
    bool orbline;
};

// `orbline` selects which of the two `objectAs` casts is expected to succeed for the model.
const ModelCase kModels[] = {
    {"Orbline", pelix_CreateOrbline, pelix_CreateOrblineAlloc, pelix_DestroyOrbline,
     pelix_DestroyOrblineAlloc, &kOrblineVtable, true},
    {"Glowmast", pelix_CreateGlowmast, pelix_CreateGlowmastAlloc, pelix_DestroyGlowmast,
     pelix_DestroyGlowmastAlloc, &kGlowmastVtable, false},
};

void PrintTo(const ModelCase& m, std::ostream* os) {
    *os << m.name;
}

class HandleEachModel : public ::testing::TestWithParam<ModelCase> {};

INSTANTIATE_TEST_SUITE_P(Models, HandleEachModel, ::testing::ValuesIn(kModels),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(HandleEachModel, CreateFillsTheHandleAndDestroyEmptiesIt) {
    const ModelCase& m = GetParam();
    orb_base_t handle{};
    ASSERT_EQ(m.create(&handle), PELIX_OK);
    ASSERT_NE(handle.internal, nullptr);
    EXPECT_EQ(handle.vtable, m.table);
    // `objectAs` gives non-null only for the class actually behind the handle, so exactly one of
    // these two holds.
    EXPECT_EQ(objectAs<OrblineInternal>(internalOf(&handle)) != nullptr, m.orbline);
    EXPECT_EQ(objectAs<GlowmastInternal>(internalOf(&handle)) != nullptr, !m.orbline);
    EXPECT_NE(deviceBaseOf(internalOf(&handle)), nullptr);
    EXPECT_NE(coreOf(internalOf(&handle)), nullptr);
    EXPECT_FALSE(pelix_IsConnected(&handle));

    // The object's own handle record names the same object and table.
    const orb_base_t* own = deviceBaseOf(internalOf(&handle))->GetBasePtr();
    // The object keeps its own handle record, which must match the handle the caller filled.
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->internal, handle.internal);
    EXPECT_EQ(own->vtable, handle.vtable);

    m.destroy(&handle);
    EXPECT_EQ(handle.internal, nullptr);
    EXPECT_EQ(handle.vtable, nullptr);
    // Calling destroy on a handle already emptied, or on null, must return without effect.
    m.destroy(&handle);  // a second destroy does nothing
    m.destroy(nullptr);
}

TEST_P(HandleEachModel, AllocatedHandle) {
    const ModelCase& m = GetParam();
    orb_base_t* handle = nullptr;
    ASSERT_EQ(m.createAlloc(&handle), PELIX_OK);
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(handle->internal, nullptr);
    EXPECT_EQ(handle->vtable, m.table);
    // Also frees the handle block that `createAlloc` allocated.
    m.destroyAlloc(handle);  // the leak check sees both blocks go
    m.destroyAlloc(nullptr);
}

TEST_P(HandleEachModel, NullArgumentsAreRefused) {
    const ModelCase& m = GetParam();
    // A null handle pointer is refused by both the in-place and the allocated create.
    EXPECT_EQ(m.create(nullptr), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(m.createAlloc(nullptr), PELIX_ERR_INVALID_ARGUMENT);
}

// ---- Destroy with the other model's function ----

struct CrossCase {
    const char* name;
    pelix_error (*create)(orb_base_t*);
    void (*destroy)(orb_base_t*);
};

void PrintTo(const CrossCase& c, std::ostream* os) {
    *os << c.name;
}

class CrossModelDestroy : public ::testing::TestWithParam<CrossCase> {};

INSTANTIATE_TEST_SUITE_P(
    Pairs, CrossModelDestroy,
    ::testing::Values(CrossCase{"OrblineByGlowmast", pelix_CreateOrbline, pelix_DestroyGlowmast},
                      CrossCase{"GlowmastByOrbline", pelix_CreateGlowmast, pelix_DestroyOrbline}),
    [](const auto& info) { return std::string(info.param.name); });

// Global because the callback below is a captureless lambda, which is required for it to convert
// to the C function pointer.
int g_crossEvents = 0;

// Destroying with the other model's function still disconnects the device and closes the stream
// exactly once. It also stops further callbacks, since the peer's later event is not counted.
TEST_P(CrossModelDestroy, ReleasesTheStreamAndSilencesTheDevice) {
    TestPeer peer;
    PeerSerialTable table(peer);
    orb_base_t handle{};
    ASSERT_EQ(GetParam().create(&handle), PELIX_OK);
    // Attaches the handle to the test peer through the serial table, as a real stream would be
    // attached.
    ASSERT_EQ(pelix_ConnectIO_internal(&handle, &table.table()), PELIX_OK);
    g_crossEvents = 0;
    ASSERT_EQ(pelix_AddEventHandler(
                  &handle, [](pelix_event*, void*) { ++g_crossEvents; }, nullptr),
              PELIX_OK);
    peer.sendEvent(PELIX_EVENT_ENABLED);
    ASSERT_TRUE(peer.flush());
    ASSERT_EQ(g_crossEvents, 1);

    GetParam().destroy(&handle);
    EXPECT_EQ(handle.internal, nullptr);
    EXPECT_EQ(handle.vtable, nullptr);
    EXPECT_EQ(table.closeCalls(), 1) << "the device was disconnected and its stream closed";
    peer.sendEvent(PELIX_EVENT_ENABLED);
    ASSERT_TRUE(peer.flush());
    EXPECT_EQ(g_crossEvents, 1) << "no callback after destroy";
}

// ---- Objects of neither model ----

TEST(ForeignObject, ModelTestsFailAndDestroyDisconnectsFirst) {
    std::vector<std::string> calls;
    orb_base_t handle = foreignHandle(calls, &kOrblineVtable);
    // `withModel` returns its fallback of -1 because the object is of neither model, so the lambda
    // never runs.
    EXPECT_EQ(withModel(*internalOf(&handle), -1, [](auto&) { return 1; }), -1);
    EXPECT_EQ(deviceBaseOf(internalOf(&handle)), nullptr);
    EXPECT_EQ(coreOf(internalOf(&handle)), nullptr);

    TestPeer peer;
    PeerSerialTable table(peer);
    // Connecting is refused, and the table's close and read-callback functions are never called.
    EXPECT_EQ(pelix_ConnectIO_internal(&handle, &table.table()), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(table.closeCalls(), 0) << "the table stays the caller's";
    EXPECT_EQ(table.setReadCallbackCalls(), 0);

    pelix_event events[2];
    int count = -1;
    // The event list needs a model's core, so a foreign object is refused.
    EXPECT_EQ(pelix_GetEvents(&handle, events, 2, &count), PELIX_ERR_INVALID_ARGUMENT);
    pelix_SetAutoPollEvents(&handle, true);  // no core: nothing

    // The model's module table refuses an object of another class.
    EXPECT_EQ(pelix_PollModules(&handle), PELIX_ERR_NOT_SUPPORTED);
    EXPECT_EQ(pelix_RegisterModule(
                  &handle, "temp", [](const char*, const std::uint8_t*, size_t, void*) {}, nullptr),
              PELIX_ERR_NOT_SUPPORTED);

    // Disconnecting calls the object's `Disconnect` and then reports the state as false, in that
    // order.
    EXPECT_EQ(pelix_Disconnect(&handle), PELIX_OK);
    EXPECT_EQ(calls, (std::vector<std::string>{"disconnect", "notify false"}));

    calls.clear();
    // Destroy disconnects before deleting the object, even though the Glowmast destroy meets a
    // handle carrying the Orbline table.
    pelix_DestroyGlowmast(&handle);
    EXPECT_EQ(calls, (std::vector<std::string>{"disconnect", "destroyed"}));
    EXPECT_EQ(handle.internal, nullptr);
}

// A zeroed handle is refused everywhere. Most functions answer invalid-argument,
// `pelix_Disconnect` answers invalid-handle, and health answers none. The void functions must
// simply return, and the table is never closed.
TEST(EmptyHandle, EveryFunctionRefusesIt) {
    orb_base_t handle{};
    TestPeer peer;
    PeerSerialTable table(peer);
    EXPECT_EQ(pelix_ConnectIO_internal(&handle, &table.table()), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pelix_ConnectIO_internal(nullptr, &table.table()), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pelix_Disconnect(&handle), PELIX_ERR_INVALID_HANDLE);
    EXPECT_EQ(pelix_Disconnect(nullptr), PELIX_ERR_INVALID_HANDLE);
    EXPECT_FALSE(pelix_IsConnected(nullptr));
    const pelix_connection_status status = pelix_GetCurrentStatus(nullptr);
    EXPECT_FALSE(status.connected);
    EXPECT_FALSE(status.enabled);
    EXPECT_EQ(pelix_GetDeviceHealth(&handle), PELIX_STATUS_NONE);
    pelix_SetConnectionStateCallback(
        nullptr, [](bool, void*) {}, nullptr);
    pelix_SetAutoPollEvents(nullptr, true);
    EXPECT_EQ(pelix_AddEventHandler(
                  &handle, [](pelix_event*, void*) {}, nullptr),
              PELIX_ERR_INVALID_ARGUMENT);
    pelix_event event;
    EXPECT_EQ(pelix_GetLatestEvent(&handle, &event), PELIX_ERR_INVALID_ARGUMENT);
    int count = 0;
    EXPECT_EQ(pelix_GetEvents(nullptr, &event, 1, &count), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(table.closeCalls(), 0);
}

// ---- The event entry ----

struct Recorder {
    // Guards `calls` between `add` and `take`.
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(std::string call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(calls, {});
    }
};

struct CallbackTag {
    Recorder* recorder;
    const char* name;
};

void recordEvent(pelix_event* event, void* user) {
    auto* tag = static_cast<CallbackTag*>(user);
    // Logs the callback's name, the event type's text and any text, for example "c1 Connected 'usb
    // up'".
    std::string line = std::string(tag->name) + " " + pelix_EventTypeToString(event->type);
    if (event->extra_message != nullptr) {
        line += std::string(" '") + event->extra_message + "'";
    }
    tag->recorder->add(line);
    // Each callback has its own record: spoiling this one must not reach the next.
    event->type = 3;
    std::memset(event->data.raw, 0xAA, sizeof event->data.raw);
}

void recordConnection(bool connected, void* user) {
    static_cast<Recorder*>(user)->add(connected ? "state true" : "state false");
}

// For each event, the connection-state callback runs first, only when the event changes the state.
// Internal handlers come next, then C callbacks in the order they were added. The duplicate
// registration of `first` runs twice. Each callback still sees the real type even after an earlier
// one overwrote its record. Enabled (2) fires no state callback.
TEST(EventEntry, ConnectionStateThenInternalHandlersThenCallbacksInOrder) {
    HandleOnPeer link(pelix_CreateOrbline);
    ASSERT_EQ(link.connect(), PELIX_OK);
    Recorder recorder;
    CallbackTag first{&recorder, "c1"};
    CallbackTag second{&recorder, "c2"};
    pelix_SetConnectionStateCallback(&link.handle, recordConnection, &recorder);
    DeviceInternalBase* object = internalOf(&link.handle);
    object->AddInternalEventHandler(nullptr);  // ignored
    object->AddInternalEventHandler(
        std::make_shared<InternalEventHandler>([&](const InternalEvent& e) {
            recorder.add("internal " + std::to_string(e.header.type));
        }));
    ASSERT_EQ(pelix_AddEventHandler(&link.handle, recordEvent, &first), PELIX_OK);
    ASSERT_EQ(pelix_AddEventHandler(&link.handle, recordEvent, &second), PELIX_OK);
    ASSERT_EQ(pelix_AddEventHandler(&link.handle, recordEvent, &first), PELIX_OK);

    const std::string text = "usb up";
    link.peer.sendEvent(PELIX_EVENT_CONNECTED, {0}, Bytes(text.begin(), text.end()));
    link.peer.sendEvent(PELIX_EVENT_DISCONNECTED);
    link.peer.sendEvent(PELIX_EVENT_ENABLED);
    ASSERT_TRUE(link.peer.flush());
    EXPECT_EQ(recorder.take(),
              (std::vector<std::string>{
                  "state true", "internal 8", "c1 Connected 'usb up'", "c2 Connected 'usb up'",
                  "c1 Connected 'usb up'",  //
                  "state false", "internal 16", "c1 Disconnected", "c2 Disconnected",
                  "c1 Disconnected",  //
                  "internal 2", "c1 Enabled", "c2 Enabled", "c1 Enabled"}));
}

// State shared with the early callback, so it registers the `late` handler only once, from inside
// a delivery.
struct LateRegistration {
    orb_base_t* handle;
    Recorder* recorder;
    CallbackTag late;
    bool added = false;
};

// A handler added while an event is being delivered does not see that event. It does see the next
// one, so OTA reaches both handlers but Enabled reaches only the early one.
TEST(EventEntry, HandlerAddedDuringADeliveryCountsFromTheNextEvent) {
    HandleOnPeer link(pelix_CreateGlowmast);
    ASSERT_EQ(link.connect(), PELIX_OK);
    Recorder recorder;
    LateRegistration state{&link.handle, &recorder, CallbackTag{&recorder, "late"}};
    ASSERT_EQ(
        pelix_AddEventHandler(
            &link.handle,
            [](pelix_event* event, void* user) {
                auto* s = static_cast<LateRegistration*>(user);
                s->recorder->add(std::string("early ") + pelix_EventTypeToString(event->type));
                if (!s->added) {
                    s->added = true;
                    pelix_AddEventHandler(s->handle, recordEvent, &s->late);
                }
            },
            &state),
        PELIX_OK);
    link.peer.sendEvent(PELIX_EVENT_ENABLED);
    link.peer.sendEvent(PELIX_EVENT_OTA);
    ASSERT_TRUE(link.peer.flush());
    EXPECT_EQ(recorder.take(),
              (std::vector<std::string>{"early Enabled", "early OTA", "late OTA"}));
}

// ---- Status and health ----

class StatusTest : public ::testing::Test {
  protected:
    // Each test starts on a connected Orbline handle.
    void SetUp() override { ASSERT_EQ(link.connect(), PELIX_OK); }
    // Sends one event and delivers it before the test reads the status.
    void send(std::uint32_t type, const Bytes& data = {}) {
        link.peer.sendEvent(type, data);
        ASSERT_TRUE(link.peer.flush());
    }
    HandleOnPeer link{pelix_CreateOrbline};
};

// `enabled` is true only while the latest event is a heartbeat whose second byte is 1. A later
// event of another type, or a heartbeat with 0 there, makes it false.
TEST_F(StatusTest, EnabledFollowsOnlyTheLatestEventBeingAHeartbeat) {
    pelix_connection_status status = pelix_GetCurrentStatus(&link.handle);
    EXPECT_TRUE(status.connected);
    EXPECT_FALSE(status.enabled) << "the handshake alone says nothing of enabled";

    send(PELIX_EVENT_HEARTBEAT, {1, 1, 0, 0});
    status = pelix_GetCurrentStatus(&link.handle);
    EXPECT_TRUE(status.connected);
    EXPECT_TRUE(status.enabled);

    send(PELIX_EVENT_DISCONNECTED);
    EXPECT_FALSE(pelix_GetCurrentStatus(&link.handle).enabled)
        << "a later event of another type hides the heartbeat";

    send(PELIX_EVENT_HEARTBEAT, {1, 0, 0, 0});
    EXPECT_FALSE(pelix_GetCurrentStatus(&link.handle).enabled);
}

// Health is the latest heartbeat's first byte read as signed. 2 gives ERROR, 0xFF gives -1, and
// 0x64 gives 100, an unknown value passed unchanged. Before any heartbeat it is ACTIVE from the
// handshake, and after a disconnect it is NONE.
TEST_F(StatusTest, HealthIsTheLatestStatusWithItsSign) {
    EXPECT_EQ(pelix_GetDeviceHealth(&link.handle), PELIX_STATUS_ACTIVE) << "from the handshake";
    send(PELIX_EVENT_HEARTBEAT, {2});
    EXPECT_EQ(pelix_GetDeviceHealth(&link.handle), PELIX_STATUS_ERROR);
    send(PELIX_EVENT_HEARTBEAT, {0xFF});
    EXPECT_EQ(static_cast<int>(pelix_GetDeviceHealth(&link.handle)), -1);
    send(PELIX_EVENT_HEARTBEAT, {0x64});
    EXPECT_EQ(static_cast<int>(pelix_GetDeviceHealth(&link.handle)), 100)
        << "a value outside the known ones passes unchanged";
    ASSERT_EQ(pelix_Disconnect(&link.handle), PELIX_OK);
    EXPECT_EQ(pelix_GetDeviceHealth(&link.handle), PELIX_STATUS_NONE);
}

// A handle created but never connected reports no health and neither connected nor enabled.
TEST(Health, NoneBeforeAnyHandshake) {
    orb_base_t handle{};
    ASSERT_EQ(pelix_CreateGlowmast(&handle), PELIX_OK);
    EXPECT_EQ(pelix_GetDeviceHealth(&handle), PELIX_STATUS_NONE);
    const pelix_connection_status status = pelix_GetCurrentStatus(&handle);
    EXPECT_FALSE(status.connected);
    EXPECT_FALSE(status.enabled);
    pelix_DestroyGlowmast(&handle);
}

}  // namespace handles_test
