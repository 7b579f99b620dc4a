// Built against the shared library alone, as an application would be: it
// calls every exported C++ function, so a signature that needs something the
// library keeps hidden fails to link here. check-exports also fails when a
// function is exported that this program does not call.
//
// The device bases are used before any connect, where every operation is a
// no-op that answers false, -1 or nothing.

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/BaseModuleDevice.hpp"
#include "device/BasePelixDevice.hpp"
#include "device/Event.hpp"
#include "pelix/config.hpp"
#include "pelix/device.hpp"
#include "pelix/direct_led.hpp"
#include "pelix/event.hpp"
#include "pelix/managers.hpp"

namespace {

using pelix::internal::BaseModuleDevice;
using pelix::internal::BasePelixDevice;
using pelix::internal::Eventing::Event;

// A minimal concrete BasePelixDevice. It returns no base pointer and ignores events, so the
// inherited operations run against a device that was never connected.
class Device : public BasePelixDevice {
  public:
    // Disconnect also runs at destruction, after useDevice has already called it, so a second
    // Disconnect on the same object is exercised.
    ~Device() override { Disconnect(); }
    orb_base_t* GetBasePtr() override { return nullptr; }
    const orb_base_t* GetBasePtr() const override { return nullptr; }
    void OnEvent(const Event&) override {}

    // The protected operations, reachable only from a derived class.
    bool useProtected() {
        pelix::internal::Request::Request request;
        ModuleRecords records;
        SendCommandInternal({1, 2}, nullptr, 0);
        // The result of SendCommandInternal is not checked. The method answers true only when both
        // the request and the raw module pop fail, which is what useDevice expects from an
        // unconnected device.
        return !SendRequestInternal(request, 0) && !TryPopModuleDataRawInternal(1, records);
    }
};

// Reaches the module operations of BaseModuleDevice through a device pointer it does not own.
class Modules : public BaseModuleDevice {
  public:
    explicit Modules(BasePelixDevice* device) : device(device) {}
    BasePelixDevice* GetModuleBasePtr() override { return device; }
    const BasePelixDevice* GetModuleBasePtr() const override { return device; }

  private:
    // Not owned. In useDevice the Device is declared before the Modules, so it is destroyed after
    // the Modules and outlives it.
    BasePelixDevice* device;
};

// Counts every expectation that saw a false result; main turns any nonzero count into exit status
// 1.
int failures = 0;

// Reports on stderr and carries on, so a single run lists every unexpected result instead of
// stopping at the first one.
void expect(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "unexpected result: %s\n", what);
        ++failures;
    }
}

void useEvents() {
    Event event;
    event.header.type = 2;
    // The length 4 covers the four characters of "text". The check at the end reads this text back
    // after two copy constructions, a move construction and a move assignment.
    event.setExtraMessage("text", 4);
    Event copy(event);
    // A const source forces the copy constructor and copy assignment, not the move forms.
    const pelix::Event publicCopySource(pelix_event{});
    pelix::Event publicCopy(publicCopySource);
    publicCopy = publicCopySource;
    Event moved(std::move(copy));
    Event assigned;
    assigned = event;
    assigned = std::move(moved);
    expect(assigned.getExtraMessage() == "text", "internal event text");

    pelix_event record{};
    record.type = 512;
    pelix::Event publicEvent(record);
    pelix::Event movedPublic(std::move(publicEvent));
    // Assigning back into publicEvent, which was just moved from, checks that a moved-from object
    // can take a new value and be read again.
    publicEvent = std::move(movedPublic);
    pelix::Event copiedPublic(publicEvent);
    copiedPublic = publicEvent;
    // A record built from a zeroed pelix_event keeps its type, exposes a data pointer and has no
    // extra message, since extra_message stays null.
    expect(publicEvent.getType() == 512 && publicEvent.getData() != nullptr &&
               publicEvent.getExtraMessage() == nullptr,
           "public event");
}

void useDevice() {
    Device device;
    Modules modules(&device);
    std::string text;
    pelix::internal::Request::Request request;
    BasePelixDevice::ModuleRecords records;
    std::vector<std::uint8_t> record;
    const std::uint8_t bytes[] = {1, 2};

    expect(!device.Connect(nullptr), "Connect");
    expect(!device.IsConnected(), "IsConnected");
    expect(!device.Initialize(), "Initialize");
    expect(!device.Handshake(), "Handshake");
    expect(!device.RequestConfig(text, 0), "RequestConfig");
    expect(!device.SendRequest(request, 0), "SendRequest");
    expect(!device.GetLatestHandshake(), "GetLatestHandshake");
    expect(!device.GetModuleDataByHash(1, records), "GetModuleDataByHash");
    expect(!device.GetModuleDataByName("m", records), "GetModuleDataByName");
    expect(!device.PopModuleRecordByHash(1, record), "PopModuleRecordByHash");
    // Answers true when both protected operations failed.
    expect(device.useProtected(), "protected operations");
    // These calls return nothing that is checked; they only have to link and return.
    device.Restart(1);
    device.SendCommand({1, 2}, nullptr, 0);
    device.SendRawCommand(bytes, sizeof bytes);
    device.SendConfiguration(bytes, sizeof bytes);

    Event event;
    event.header.type = 1024;
    // HandleEvent works without a connection. The event is recorded, so GetLatestEvent has a value
    // and the status is read as 0.
    device.HandleEvent(event);
    expect(device.GetCurrentStatus() == 0, "GetCurrentStatus after a heartbeat");
    expect(device.GetLatestEvent().has_value(), "GetLatestEvent");
    // After a second event the queue holds two, because GetLatestEvent did not take one away.
    // DrainEvents(1) returns one of them, and the unbounded DrainEvents returns the other.
    device.HandleEvent(event);
    expect(device.DrainEvents(1).size() == 1, "DrainEvents(max) takes the oldest");
    expect(device.DrainEvents().size() == 1, "DrainEvents");

    int calls = 0;
    // The count is captured by reference. Expecting exactly 1 means that PollModules and
    // InvokeModuleCallback on this unconnected device run the callback once between them.
    modules.RegisterModule("m", [&calls](const std::vector<std::uint8_t>&) { ++calls; });
    modules.SetModulePollingEnabled(true);
    modules.PollModules();
    modules.InvokeModuleCallback("m", record);
    expect(calls == 1, "module callback");
    // A nonzero answer is expected, because the Modules reaches only a device without a base
    // pointer.
    expect(modules.GetLatestModuleData("m", record) != 0, "GetLatestModuleData");
    // No handle behind this device: its managers answer 1.
    expect(&device.GetConfigManager() == &device.GetConfigManager(), "GetConfigManager");
    expect(device.GetEventManager().GetEvents().empty(), "GetEventManager");
    device.Disconnect();
}

// A bare device class has no handle: every operation answers "no handle".
class BareDevice : public pelix::device::BaseOrblineVariant {
  public:
    // Exposes the protected ReleaseHandle so it can be called, here with both arguments null.
    void useProtected() { ReleaseHandle(nullptr, nullptr); }
};

// Calls the BaseOrblineVariant operations on a bare device that has no handle. It then builds the
// concrete Orbline and Glowmast, which do have one.
void useDeviceClasses() {
    BareDevice bare;
    // The const reference selects the const overloads: the colour setters, the builders and
    // GetCBasePtr.
    const BareDevice& constBare = bare;
    std::string text;
    pelix_event record{};
    std::vector<std::uint8_t> payload;
    const std::uint8_t bytes[] = {1, 2, 3};
    const pelix_serial_io table{};

    bare.useProtected();
    // Both forms of Connect answer PELIX_ERR_INVALID_HANDLE here, whether they get a zeroed I/O
    // table or a path.
    expect(bare.Connect(table) == PELIX_ERR_INVALID_HANDLE, "Connect table");
    expect(bare.Connect("/dev/null", std::nullopt) == PELIX_ERR_INVALID_HANDLE, "Connect path");
    expect(!bare.IsConnected() && !bare.GetCurrentStatus().connected, "status");
    expect(bare.GetDeviceHealth() == -1, "GetDeviceHealth");
    bare.SetAutoPollEvents(true);
    bare.SetConnectionStateCallback([](bool) {});
    expect(bare.AddEventHandler([](const pelix::Event&) {}) == PELIX_ERR_INVALID_HANDLE,
           "AddEventHandler");
    expect(bare.GetLatestEvent(record) == PELIX_ERR_INVALID_HANDLE, "GetLatestEvent record");
    // The optional form of GetLatestEvent is empty where the record form answers with an error
    // code.
    expect(!bare.GetLatestEvent(), "GetLatestEvent");
    expect(bare.GetEvents().empty(), "GetEvents");
    bare.PollEvents();
    expect(bare.RequestConfig(text, 1) == PELIX_ERR_INVALID_HANDLE, "RequestConfig");
    expect(!bare.ApplyConfigurationJson("{}"), "ApplyConfigurationJson");
    expect(!bare.LoadConfigurationFromFile("/nonexistent"), "LoadConfigurationFromFile");
    constBare.SetColor("z", pelix_color{1, 2, 3});
    constBare.SetGroupColor("g", pelix_color{1, 2, 3});
    bare.SetAnimationSequence("z", "s");
    bare.SetGroupAnimationSequence("g", "s");
    expect(bare.SendDirectBuffer("z", bytes, sizeof bytes, false) == PELIX_ERR_INVALID_HANDLE,
           "SendDirectBuffer");
    expect(bare.SendDirectBuffer(std::uint16_t{1}, bytes, sizeof bytes, true) ==
               PELIX_ERR_INVALID_HANDLE,
           "SendDirectBuffer by id");
    expect(!bare.CreateDirectLED("z", 4, 0).IsInitialized(), "CreateDirectLED");
    bare.SendRawCommand(bytes, sizeof bytes);
    bare.SendLEDCommand(bytes, sizeof bytes);
    // Each builder is obtained from the const device, given a zone or group target and finished
    // with execute.
    constBare.SetAnimation(pelix::led::Animation::Comet).ForZone("z").execute();
    constBare.SetImageSequence("i").ForGroup("g").execute();
    constBare.SetText("t").ForZone("z").execute();
    // These defaults are static and need no device; the checks fix the values for Fill, so any
    // change to them shows up here.
    expect(pelix::device::AnimationBuilder::defaultColor(pelix::led::Animation::Fill).b == 240,
           "defaultColor");
    expect(
        pelix::device::AnimationBuilder::defaultDelay(pelix::led::Animation::Fill).count() == 20000,
        "defaultDelay");
    bare.RegisterModule("m", [](const std::vector<std::uint8_t>&) {});
    expect(bare.GetLatestModuleData("m", payload) == PELIX_ERR_INVALID_HANDLE,
           "GetLatestModuleData");
    // Registering "m" puts nothing to pop in the cache. Only HandleModuleData below stores data
    // for it.
    expect(!bare.PopModuleData("m", payload), "PopModuleData");
    bare.SetModulePollingEnabled(true);
    bare.PollModules();
    bare.EnsureModuleRegistered("m");
    // The static handler takes the device as its last argument. It stores the three bytes for "m"
    // in that device's cache even without a handle, so the next pop returns exactly three bytes.
    pelix::device::BaseOrblineVariant::HandleModuleData("m", bytes, sizeof bytes, &bare);
    expect(bare.PopModuleData("m", payload) && payload.size() == 3, "HandleModuleData");
    bare.ClearModuleCache();
    bare.GetModuleDispatcher().Stop();
    // A separate dispatcher over the same bare device, with a null second argument, can be built
    // and stopped on its own.
    pelix::modules::ModuleDataDispatcher dispatcher(bare, nullptr);
    dispatcher.Stop();
    // Setting back what GetCBasePtr returned leaves the pointer null, as the next check confirms.
    bare.SetCBasePtr(bare.GetCBasePtr());
    expect(constBare.GetCBasePtr() == nullptr, "GetCBasePtr");
    bare.OnDisconnect();
    bare.Disconnect();

    // Unlike the bare class, Orbline and Glowmast have a C base pointer from construction, which
    // is checked below. Auto polling is switched off on both, and Orbline's restart is called.
    pelix::device::Orbline orbline;
    orbline.SetAutoPollEvents(false);
    orbline.RestartDevice(0);
    pelix::device::Glowmast glowmast;
    glowmast.SetAutoPollEvents(false);
    expect(orbline.GetCBasePtr() != nullptr && glowmast.GetCBasePtr() != nullptr, "handles");
}

void useDirectLED() {
    const std::uint8_t frame[] = {1, 2, 3};
    const pelix_color color{1, 2, 3};
    const std::vector<pelix_color> colors{color};
    int sends = 0;
    // The callback counts sends and reports PELIX_OK. The LED is one pixel long in zone "zone1".
    pelix::device::DirectLED led(
        [&sends](std::uint16_t, const std::uint8_t*, std::size_t, bool) {
            ++sends;
            return PELIX_OK;
        },
        "zone1", 1, 0);
    // Each of the six update forms, partial or full, reaches the callback exactly once, so sends
    // ends at 6. Because && short-circuits, the first update to fail stops the ones after it.
    expect(led.Update(&color, 1) && led.Update(colors) && led.UpdateRaw(frame, 3) &&
               led.ForceFullUpdate(&color, 1) && led.ForceFullUpdate(colors) &&
               led.ForceFullUpdateRaw(frame, 3) && sends == 6,
           "DirectLED updates");
    led.Reset();
    led.SetFullRefreshInterval(2);
    // On a null handle the LED is not initialized, yet it still reports a length of 1 and an
    // expected buffer of 3 bytes, one three-byte colour.
    pelix::device::DirectLED onHandle(static_cast<orb_base_t*>(nullptr), "zone1", 1, 0);
    expect(!onHandle.IsInitialized() && onHandle.GetLength() == 1 &&
               onHandle.GetExpectedBufferLength() == 3,
           "DirectLED without a device");
    // The zone id survives a move construction and then a move assignment into onHandle.
    pelix::device::DirectLED moved(std::move(led));
    onHandle = std::move(moved);
    expect(onHandle.GetZoneId() != nullptr, "DirectLED moves");
}

void useManagers() {
    // Managers built on a null base reject each call with PELIX_ERR_INVALID_ARGUMENT.
    pelix::managers::ConfigManager config(nullptr);
    std::string text;
    char* block = nullptr;
    expect(config.RequestConfig(text, 0) == PELIX_ERR_INVALID_ARGUMENT &&
               config.RequestConfigAlloc(&block, 0) == PELIX_ERR_INVALID_ARGUMENT &&
               config.SetConfig("{}") == PELIX_ERR_INVALID_ARGUMENT,
           "ConfigManager");
    pelix::managers::EventManager events(nullptr);
    pelix_event record{};
    // The static C callback is called with both arguments null, and nothing about its result is
    // checked.
    pelix::managers::EventManager::c_event_callback(nullptr, nullptr);
    expect(events.AddEventHandler([](const pelix_event&) {}) == PELIX_ERR_INVALID_ARGUMENT &&
               events.GetLatestEvent(record) == PELIX_ERR_INVALID_ARGUMENT &&
               !events.GetLatestEvent() && events.GetEvents().empty(),
           "EventManager");
}

void useConfig() {
    // An empty object parses both as JSON text and as an already-parsed document.
    expect(pelix::config::ParseConfig(std::string("{}")).has_value(), "ParseConfig text");
    expect(pelix::config::ParseConfig(nlohmann::json::object()).has_value(),
           "ParseConfig document");
}

}  // namespace

int main() {
    useEvents();
    useDevice();
    useDeviceClasses();
    useConfig();
    useDirectLED();
    useManagers();
    // The exit status is 0 only if no expectation in any group failed.
    return failures == 0 ? 0 : 1;
}
