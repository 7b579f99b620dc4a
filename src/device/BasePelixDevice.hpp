#pragma once

// The link to one device: owns the byte stream, wires it to the port
// listener, shakes hands, tells whether the device counts as connected, keeps
// the device's events and heartbeat, and offers requests, commands,
// configuration transfer, restart and module data to the layers above.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/Event.hpp"
#include "device/IPelixDevice.hpp"
#include "device/Response.hpp"
#include "device/TransmissionPortListener.hpp"
#include "pelix/export.h"
#include "protocol/CommandBuilder.hpp"
#include "protocol/RequestBuilder.hpp"

namespace pelix::managers {
class ConfigManager;
class EventManager;
}  // namespace pelix::managers

namespace pelix::internal {

// Releases a manager made by GetConfigManager or GetEventManager; defined with
// them, in the C++ interface, so that the device base needs only the names.
struct ManagerRelease {
    void operator()(pelix::managers::ConfigManager* manager) const;
    void operator()(pelix::managers::EventManager* manager) const;
};

constexpr int kHandshakeTimeoutMs = 5000;
// Tests of a silent device shorten the handshake time-out with this; 0 (or
// less) restores kHandshakeTimeoutMs. Hidden like everything not marked
// PELIX_API: only the internal library's tests reach it, and users of the
// shared library always wait the full time. Any thread.
void SetHandshakeTimeoutForTesting(int ms);
// A device counts as connected this long after a handshake or heartbeat.
constexpr std::int64_t kConnectedWindowMs = 5000;
constexpr std::size_t kEventHistoryLimit = 128;
constexpr std::uint8_t kSupportedFirmwareMajor = 4;
constexpr std::uint32_t kMaxRestartDelayMs = 65535;
// The reason a connect gives when it ends the requests of the stream it
// replaces.
inline constexpr char kReconnecting[] = "reconnecting";

// Receives each event that arrives in a receive pass with that pass's token:
// the receiver of a device that runs application code for its events.
class PassEventReceiver {
  public:
    // Receive thread, after the event is stored and with no lock held.
    virtual void OnEventInPass(const Eventing::Event& event, const DeviceLife::Pass& pass) = 0;

  protected:
    ~PassEventReceiver() = default;
};

// Threads: Connect, Disconnect and the destructor are the owner's and must
// not run concurrently with one another (the C object's life runs them one
// at a time). They may run on the stream's receive thread, from inside its
// read callback, where the stream's contract lets it be unwired and closed
// without waiting for that call. Everything else may be called from any
// thread at any time, also while the owner connects or disconnects.
// HandleEvent and OnEvent run on the receive thread.
class PELIX_API BasePelixDevice : public IPelixDevice {
  public:
    using ModuleRecords = std::vector<std::vector<std::uint8_t>>;

    BasePelixDevice();
    // Tears the stream down first (a no-op after a disconnect). By then the
    // derived part is gone and OnEvent is pure again, while a delivery still
    // under way may reach it: every derived class calls Disconnect() first
    // in its own destructor.
    ~BasePelixDevice() override;
    BasePelixDevice(const BasePelixDevice&) = delete;
    BasePelixDevice& operator=(const BasePelixDevice&) = delete;

    // Owner's thread; blocks for the handshake (up to 5000 ms). A null stream
    // answers false and changes nothing. A failed handshake disconnects.
    bool Connect(ISerialIO* io) override;
    void Disconnect() override;
    // Within kConnectedWindowMs of the latest handshake or heartbeat, and no
    // disconnect, destroy or teardown begun since the latest handshake (a
    // heartbeat does not bring back a device whose link is ending).
    bool IsConnected() const override;
    void Restart(std::uint32_t delayMs) override;
    std::optional<Response::ResponseHandshakeInfo> GetLatestHandshake() const override;
    bool Initialize() override;
    // The device's configuration text, any bytes included; out is emptied
    // first and stays empty on failure.
    bool RequestConfig(std::string& out, int timeoutMs) override;

    // Receive thread, after the event is stored and with no lock held.
    virtual void OnEvent(const Eventing::Event& event) = 0;
    // From now on an event that arrives in a receive pass goes to
    // `receiver` with that pass, in place of OnEvent; null gives it back to
    // OnEvent. Only while no event is delivered (before the first connect,
    // after the last disconnect). Not exported.
    __attribute__((visibility("hidden"))) void SetPassEventReceiver(PassEventReceiver* receiver);

    bool Handshake();
    std::optional<Response::Response> SendRequest(Request::Request& request, int timeoutMs);
    // False when the command did not go out whole (the stream gave up on a
    // write, or there was no write callback); true before the first Connect,
    // when there is nothing to send through.
    bool SendCommand(const Command::CommandHeader& header, const void* body, std::size_t length);
    void SendRawCommand(const std::uint8_t* data, std::size_t length);
    void SendConfiguration(const std::uint8_t* data, std::uint32_t length);
    bool GetModuleDataByHash(std::uint16_t moduleId, ModuleRecords& records);
    bool GetModuleDataByName(std::string_view name, ModuleRecords& records);
    // Moves out only the oldest record queued for the module; false when
    // none is queued (or before the first Connect).
    bool PopModuleRecordByHash(std::uint16_t moduleId, std::vector<std::uint8_t>& record);
    // How many records are queued for the module (0 before the first
    // Connect). Not exported: for the library's own polling.
    __attribute__((visibility("hidden"))) std::size_t ModuleRecordCountByHash(
        std::uint16_t moduleId) const;
    // The latest heartbeat's (or handshake's) status; -1 when there is none.
    std::int8_t GetCurrentStatus() const;
    std::optional<Eventing::Event> GetLatestEvent() const;
    // Receive thread. Keeps the newest kEventHistoryLimit events; a run of
    // dropped ones, up to the next DrainEvents, logs one WARNING.
    void HandleEvent(const Eventing::Event& event);
    // The same for an event that arrived in a receive pass (`pass`, null
    // outside one), which the pass-event receiver, if any, then gets with
    // its token. Not exported.
    __attribute__((visibility("hidden"))) void HandleEvent(const Eventing::Event& event,
                                                           const DeviceLife::Pass* pass);
    // Ends every request under way now (each answers empty and logs
    // "Request cancelled: <reason>") and interrupts the write under way;
    // sends fail at once until the stream is replaced or torn down, and with
    // forGood for good, every later request too. The device stops counting
    // as connected until a later handshake. Any thread. Not exported: for
    // the library's own teardown.
    __attribute__((visibility("hidden"))) void CancelRequests(const char* reason, bool forGood);
    // Owner's thread: the early release of the stream a connect replaces
    // (the reconnect's disconnect; nothing without a stream), for a connect
    // that must end the old stream's sends before it opens its new one. Not
    // exported.
    __attribute__((visibility("hidden"))) void ReleaseStream();
    // Takes the whole history out, oldest first (at most 128).
    std::vector<Eventing::Event> DrainEvents();
    // Takes out only the oldest `max` events, oldest first; the newer ones
    // stay for the next call.
    std::vector<Eventing::Event> DrainEvents(std::size_t max);

    // Made once, on first use, on the handle that GetBasePtr() answers (a
    // bare core answers none, and its managers then answer 1); later calls
    // return the same manager. Any thread.
    // Defined in the C++ interface, with the managers.
    pelix::managers::ConfigManager& GetConfigManager();
    pelix::managers::EventManager& GetEventManager();

  protected:
    std::optional<Response::Response> SendRequestInternal(Request::Request& request, int timeoutMs);
    bool SendCommandInternal(const Command::CommandHeader& header, const void* body,
                             std::size_t length);
    bool TryPopModuleDataRawInternal(std::uint16_t moduleId, ModuleRecords& records);

  private:
    struct Impl;

    // Not exported: nothing outside the library can call them.
    __attribute__((visibility("hidden"))) TransmissionPortListener* listener() const;
    // Publishes the listener made with the device; throws nothing.
    __attribute__((visibility("hidden"))) void ensureListener() noexcept;
    // The device stops counting as connected until a handshake sent after
    // this succeeds.
    __attribute__((visibility("hidden"))) void markLinkEnding();
    // Ends the requests and the write under way for `reason`, clears both
    // callbacks, then destroys the stream (a no-op without one). The device
    // stops counting as connected from its start.
    __attribute__((visibility("hidden"))) void teardownStream(const char* reason);
    // Guards making the managers.
    __attribute__((visibility("hidden"))) std::mutex& managersMutex();

    std::unique_ptr<Impl> impl;
    // After impl, so that they are released before it; guarded by
    // impl->managersMutex while they are made.
    std::unique_ptr<pelix::managers::ConfigManager, ManagerRelease> configManager;
    std::unique_ptr<pelix::managers::EventManager, ManagerRelease> eventManager;
};

}  // namespace pelix::internal

// Passes the listener's events to the device that owns both.
class BasePelixDeviceHandler final : public pelix::internal::IPelixTransmissionHandler {
  public:
    explicit BasePelixDeviceHandler(pelix::internal::BasePelixDevice* device) : device(device) {}
    void HandleEvent(const pelix::internal::Eventing::Event& event) override;
    void HandleEvent(const pelix::internal::Eventing::Event& event,
                     const pelix::internal::DeviceLife::Pass* pass) override;
    void HandleTransmission(const pelix::internal::Transmission::Transmission&) override {}

  private:
    pelix::internal::BasePelixDevice* device;
};
