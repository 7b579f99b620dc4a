#pragma once

// The C++ device classes: Orbline and Glowmast own a C device handle and
// turn every device operation into calls of the C interface on it; their
// common base adds standard-library types, per-module data queues, the
// command builders and direct-LED objects.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pelix/animation.hpp"
#include "pelix/builders.hpp"
#include "pelix/direct_led.hpp"
#include "pelix/event.hpp"
#include "pelix/export.h"
#include "pelix/pelix_types.h"

namespace pelix::device {
class BaseOrblineVariant;
}

namespace pelix::modules {

struct ModuleDataEntry {
    std::vector<std::uint8_t> data;
    std::uint64_t reserved = 0;  // not used by the library
};

// Made by a device on request and stopped on its disconnect and
// destruction. It runs no thread of its own and delivers nothing: module
// data reach the application through the device's queues and callbacks.
class PELIX_API ModuleDataDispatcher {
  public:
    using Subscriber = std::function<void(const std::vector<ModuleDataEntry>&)>;

    ModuleDataDispatcher(device::BaseOrblineVariant& owner, orb_base_t* handle);
    ~ModuleDataDispatcher();
    ModuleDataDispatcher(const ModuleDataDispatcher&) = delete;
    ModuleDataDispatcher& operator=(const ModuleDataDispatcher&) = delete;

    // Joins the worker when one runs; returns at once otherwise. Harmless twice.
    void Stop() noexcept;

  private:
    [[maybe_unused]] device::BaseOrblineVariant& owner;
    [[maybe_unused]] orb_base_t* handle;
    std::mutex dispatchMutex;
    std::unordered_map<std::string, std::unordered_map<std::uint64_t, Subscriber>> subscribers;
    std::unordered_map<std::string, std::vector<ModuleDataEntry>> pendingData;
    std::atomic<bool> running{false};
    std::thread worker;
    std::atomic<int> dispatchSetting{10};
    [[maybe_unused]] std::uint64_t nextSubscriptionId = 1;
};

}  // namespace pelix::modules

namespace pelix::device {

// The operations both device models share. Every method forwards to the C
// handle that the model class sets; a bare BaseOrblineVariant has none and
// answers every call as "no handle": 2 where a pelix_error is returned,
// false, -1, empty, or nothing.
//
// Threads: methods may be called from any application thread as the C
// interface allows; the object must not be destroyed while another thread
// still calls it. The connection-state callback runs on the receive thread
// (Connected and Disconnected events) or on the thread that calls
// Disconnect; module callbacks run on the thread that calls PollModules.
//
// Inside one of this object's callbacks, or an EventManager handler on its
// handle, the C layer's rule holds (pelix.h, "Callbacks and teardown"):
// Disconnect and destroying the object return at once, and the C layer
// carries them out, never under the callback, by the time the outermost
// library call around it (PollModules, the command that wrote) returns;
// Connect answers 7. No callback of a destroyed object starts after that,
// and no EventManager handler once a handler before it destroyed the object.
class PELIX_API BaseOrblineVariant {
  public:
    using ConnectionStateCallback = std::function<void(bool connected)>;
    using EventHandler = std::function<void(const pelix::Event&)>;
    using ModuleCallback = std::function<void(const std::vector<std::uint8_t>&)>;

    // The newest payloads each module's queue keeps; older ones are dropped,
    // with one WARNING line from the first drop until the queue is next read.
    static constexpr std::size_t kModuleQueueLimit = 1024;
    // The most events one GetEvents call returns; the rest wait for the next.
    static constexpr int kEventBatch = 32;

    BaseOrblineVariant();
    virtual ~BaseOrblineVariant();
    BaseOrblineVariant(const BaseOrblineVariant&) = delete;
    BaseOrblineVariant& operator=(const BaseOrblineVariant&) = delete;
    BaseOrblineVariant(BaseOrblineVariant&&) = delete;
    BaseOrblineVariant& operator=(BaseOrblineVariant&&) = delete;

    // Stops the module dispatcher (when made) and clears the module
    // registrations and queues; module callbacks are kept. This base version
    // allocates nothing and throws nothing.
    virtual void OnDisconnect();

    // ---- Connection and status ----

    // Over the application's byte-stream table (copied): 0, 1, 5, 6 or 7 as
    // pelix_ConnectIO_internal answers; 2 without a handle.
    pelix_error Connect(const pelix_serial_io& io);
    // Opens the built-in serial port: without a rate at 115200 baud, with one
    // at that rate (0 or less: 115200).
    pelix_error Connect(const std::string& port, std::optional<int> baud = std::nullopt);
    // Disconnects (reporting false to the connection-state callback), then
    // runs OnDisconnect; see the class comment for calls from a callback.
    void Disconnect();
    bool IsConnected() const;
    pelix_connection_status GetCurrentStatus() const;
    // A pelix_status value; -1 before a handshake.
    int GetDeviceHealth() const;
    void SetAutoPollEvents(bool enable);
    // Replaces the callback; an empty function silences the notifications.
    // A notification already running may still reach the replaced function,
    // which is kept alive until that call returns.
    void SetConnectionStateCallback(ConnectionStateCallback callback);

    // ---- Events ----

    // Event callbacks are the event manager's (pelix::managers::EventManager
    // on GetCBasePtr()): 1 for an empty function, 2 without a handle, else 7.
    pelix_error AddEventHandler(EventHandler handler);
    // The record's text points into the C layer's per-thread buffer.
    pelix_error GetLatestEvent(pelix_event& out);
    std::optional<pelix::Event> GetLatestEvent();
    // The oldest buffered events, at most kEventBatch; later calls return the
    // rest. Every record owns its text.
    std::vector<pelix::Event> GetEvents();
    // One GetEvents whose result is dropped.
    void PollEvents();

    // ---- Configuration ----

    // The device's configuration text (up to its first NUL byte); out is
    // left as it was unless 0 is returned. The time-out is capped at
    // INT_MAX ms.
    pelix_error RequestConfig(std::string& out, std::uint32_t timeoutMs = 5000);
    // Sends the text unchanged; false for an empty text, a text over 4047
    // bytes, no handle or a device that is not connected.
    bool ApplyConfigurationJson(const std::string& json);
    // ApplyConfigurationJson of the whole file, read as bytes. false, without
    // blocking, for anything but a regular file of at most 4047 bytes.
    bool LoadConfigurationFromFile(const std::string& path);

    // ---- Commands (results of the C functions dropped where none is returned) ----

    void SetColor(std::string_view zone, pelix_color color) const;
    void SetGroupColor(std::string_view group, pelix_color color) const;
    void SetAnimationSequence(std::string_view zone, std::string_view sequence);
    void SetGroupAnimationSequence(std::string_view group, std::string_view sequence);
    pelix_error SendDirectBuffer(std::string_view zone, const std::uint8_t* data,
                                 std::size_t length, bool delta);
    pelix_error SendDirectBuffer(std::uint16_t zoneId, const std::uint8_t* data, std::size_t length,
                                 bool delta);
    // Not initialised without a handle.
    DirectLED CreateDirectLED(std::string_view zone, std::size_t ledCount,
                              int fullRefreshInterval = 0);
    void SendRawCommand(const std::uint8_t* data, std::size_t length);
    // Does nothing.
    void SendLEDCommand(const void* data, std::uint32_t length);

    // ---- Builders (the device must outlive their execute()) ----

    AnimationBuilder SetAnimation(led::Animation animation) const;
    ImageSequenceBuilder SetImageSequence(std::string_view imageSequence) const;
    MatrixTextBuilder SetText(std::string_view text) const;

    // ---- Sensor modules ----
    //
    // Every payload a poll delivers is queued under its module's name (at most
    // kModuleQueueLimit each, the oldest dropped first) and handed to the
    // module's callback, if one is set. A name is registered with the C layer
    // on first use and again after every disconnect; PollModules registers
    // again every name that has a callback, so callbacks survive reconnects.

    // Registers the name; a callback with a target replaces the earlier one.
    void RegisterModule(std::string_view name, ModuleCallback callback);
    // The oldest queued payload: 0 taken, 1 empty name, 2 no handle, 4 none
    // queued. Registers the name; nothing is fetched from the device here.
    pelix_error GetLatestModuleData(std::string_view name, std::vector<std::uint8_t>& out);
    // The oldest queued payload, without registering; false when none.
    bool PopModuleData(std::string_view name, std::vector<std::uint8_t>& out);
    void SetModulePollingEnabled(bool enabled);
    // Delivers, on this thread, what the device sent for the registered
    // modules. A callback that throws is logged and the poll goes on.
    void PollModules();
    void EnsureModuleRegistered(std::string_view name);
    // The C module callback; user is the device object.
    static void HandleModuleData(const char* moduleId, const std::uint8_t* data, std::size_t length,
                                 void* user);
    // Forgets the registrations (unregistering them with the C layer while a
    // handle is set) and the queues; callbacks are kept. Allocates nothing.
    void ClearModuleCache() noexcept;
    // Made on the first call.
    modules::ModuleDataDispatcher& GetModuleDispatcher();

    // ---- The C handle ----

    orb_base_t* GetCBasePtr();
    orb_base_t* GetCBasePtr() const;
    void SetCBasePtr(orb_base_t* handle);

    struct CallbackState;

  protected:
    // For the model classes' destructors: destroy(handle) now, or, inside one
    // of this object's callbacks, once that callback has returned.
    void ReleaseHandle(orb_base_t* handle, void (*destroy)(orb_base_t*));

  private:
    orb_base_t* cBasePtr = nullptr;
    // The connection-state callback's holder, at a fixed address that the C
    // layer keeps as its user pointer; shared with the C object behind the
    // handle, which keeps it until the device's last notification has
    // returned, also when this object goes first.
    std::shared_ptr<CallbackState> connectionStateCallback;
    std::unique_ptr<modules::ModuleDataDispatcher> moduleDispatcher;
    std::mutex moduleMutex;
    std::unordered_map<std::string, std::deque<std::vector<std::uint8_t>>> moduleQueues;
    // Names whose queue has dropped payloads since it was last read.
    std::unordered_set<std::string> droppingModules;
    std::unordered_set<std::string> registeredModules;
    std::unordered_map<std::string, ModuleCallback> moduleCallbacks;
    // Taken around every registration change with the C layer, before the C
    // layer's own lock, so C++ and C agree on what is registered.
    std::mutex registrationMutex;
};

class PELIX_API Orbline : public BaseOrblineVariant {
  public:
    // Throws std::runtime_error with the C error text when no handle can be made.
    Orbline();
    ~Orbline() override;

    void SetAutoPollEvents(bool enable);
    // Asks the device to restart after delayMs (at most 65535), connected or
    // not; nothing is reported.
    void RestartDevice(std::uint32_t delayMs);

  private:
    orb_base_t* handle = nullptr;
    bool ownsHandle = false;
};

class PELIX_API Glowmast : public BaseOrblineVariant {
  public:
    // Throws std::runtime_error with the C error text when no handle can be made.
    Glowmast();
    ~Glowmast() override;

    void SetAutoPollEvents(bool enable);

  private:
    orb_base_t* handle = nullptr;
    bool ownsHandle = false;
};

}  // namespace pelix::device
