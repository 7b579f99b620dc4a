#pragma once

// What both device models share: the LED side joined to the device link,
// the LED command, direct-buffer and raw send paths, the event queries and
// the event-polling thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "device/BaseLEDDevice.hpp"
#include "device/BasePelixDevice.hpp"
#include "device/DeviceLife.hpp"
#include "device/Event.hpp"
#include "pelix/event.hpp"
#include "pelix/pelix_types.h"
#include "protocol/CommandBuilder.hpp"
#include "protocol/FilesBuilder.hpp"
#include "protocol/Transmission.hpp"

namespace pelix::device {
class DirectLED;
}

namespace pelix::internal {

// Event polling drains the device's event store this often.
constexpr std::chrono::milliseconds kEventPollInterval{22};
// Largest frame whose SetDirectBuffer message (2-byte header, 5-byte body
// head) still fits one transmission.
constexpr std::size_t kMaxDirectBufferFrame = Transmission::kMaxPayloadSize -
                                              Command::kCommandHeaderSize -
                                              Command::kDirectBufferBodyHeadSize;
// Longest configuration text whose file message (37-byte header) still fits
// one transmission.
constexpr std::size_t kMaxConfigurationText =
    Transmission::kMaxPayloadSize - sizeof(Files::FileHeader);

class BaseOrblineCore;

// Threads:
// - The send paths, the event queries and the configuration operations may
//   run on any application thread (the listener serialises the sends).
// - StartEventPolling, StopEventPolling, SetAutoPollEvents and Disconnect are
//   guarded against one another, so two application threads cannot start two
//   polling threads; Disconnect and the destructor are still the owner's (see
//   BasePelixDevice). Disconnect may run on the receive thread (the polling
//   thread never waits for it); none of them on the polling thread.
// - The polling thread only drains the event store.
class BaseOrblineCore : public BaseLEDDevice, public BasePelixDevice {
  public:
    using EventHandlerFunction = std::function<void(const pelix::Event&)>;

    BaseOrblineCore();
    // Stops and joins the polling thread. Derived classes disconnect in
    // their own destructor, while their OnEvent may still be reached.
    ~BaseOrblineCore() override;

    // Record types 0 to 10 send their body (from record byte 1, of the
    // type's length) and nothing when `length` is too short for it; any other
    // type sends the whole buffer as given. Null or length 0 sends nothing.
    void SendLEDCommand(const void* record, std::uint32_t length) override;

    using BasePelixDevice::Connect;
    // Owner's thread, blocking for the handshake. Connects over a copy of
    // the table, whose stream the core owns from here, and starts event
    // polling: 0; else 5, with the stream already closed. Both forms are
    // defined in the C interface, beside the adapter and the port they use.
    int Connect(const pelix_serial_io& table);
    // The same over the built-in serial port, opened at the rate (115200 when
    // none is given): the port's code when it does not open.
    int Connect(const std::string& path, std::optional<int> baud = std::nullopt);

    // Disconnects the link, then stops event polling, then OnDisconnect.
    void Disconnect() override;
    bool IsConnected() const override;
    virtual void OnDisconnect() {}

    // One SetDirectBuffer command. 1 (sending nothing) for null bytes, a
    // count of 0, or a frame too long for one transmission; 5 when the
    // command did not go out whole (the stream gave up on a write, or a
    // disconnected link has no write callback); else 0.
    int SendDirectBuffer(std::uint16_t zoneId, const std::uint8_t* data, std::size_t count,
                         bool delta);
    int SendDirectBuffer(std::string_view zone, const std::uint8_t* data, std::size_t count,
                         bool delta);
    void SendRawCommand(const std::uint8_t* data, std::size_t length);
    // A DirectLED whose send function is SendDirectBuffer by zone id on this
    // core, as a call of its life. Once the core is destroyed its updates
    // answer false. Defined with the DirectLED class, in the C++ interface.
    pelix::device::DirectLED CreateDirectLED(std::string_view zone, std::size_t ledCount,
                                             int fullRefreshInterval);

    // The event queries convert into the C record, so they are defined in the
    // C interface, beside that conversion.
    std::optional<pelix::Event> GetLatestEvent() const;
    // 4 without an event; else 0 with out filled. Its extra_message, when
    // set, is a block of the C allocator that the caller frees.
    int GetLatestEvent(pelix_event& out) const;
    // Empties the event store; its events, oldest first.
    std::vector<pelix::Event> GetEvents();
    void PollEvents();

    // Polling starts only while this is set and the device is connected.
    void SetAutoPollEvents(bool enabled);
    void StartEventPolling();
    // Returns once the polling thread has ended.
    void StopEventPolling();
    // For tests (the class is not exported): whether polling runs, and how
    // many polling passes have ended on this core. Any thread.
    bool EventPollingActiveForTesting() const { return eventPollingActive; }
    std::uint64_t PollPassesForTesting() const { return pollPasses; }

    // Who uses this core, and whether it is alive: the C interface's object
    // around it owns it through this; a bare core is its own holder.
    const std::shared_ptr<DeviceLife>& Life() const { return life; }

    // Both fields are IsConnected().
    pelix_connection_status GetCurrentStatus() const;
    // Always -1: the core keeps no health of its own.
    int GetDeviceHealth() const;
    // Keeps nothing; 7.
    int AddEventHandler(EventHandlerFunction handler);
    // 0 with the configuration text, else 4. It hides the device base's
    // RequestConfig on purpose: callers of the core get the result code, and
    // the base's form stays reachable as BasePelixDevice::RequestConfig.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
    int RequestConfig(std::string& out, std::uint32_t timeoutMs);
#pragma GCC diagnostic pop
    // Uploads the text unchanged. False for an empty text, a device that is
    // not connected, or a text too long for one transmission.
    bool ApplyConfigurationJson(const std::string& json);
    // The file's content, uploaded as by ApplyConfigurationJson. False,
    // without reading it, for anything but a regular file of at most 4047
    // bytes; never blocks on a FIFO or device and never throws.
    bool LoadConfigurationFromFile(const std::string& path);

    void SetColor(std::string_view zone, pelix_color color);
    void SetGroupColor(std::string_view group, pelix_color color);
    void SetAnimationSequence(std::string_view zone, std::string_view sequence);
    void SetGroupAnimationSequence(std::string_view group, std::string_view sequence);

  private:
    // Polling thread.
    void pollLoop();
    // With pollControlMutex held.
    void startPollingLocked();
    void stopPollingLocked();

    std::atomic<bool> autoPollEvents{true};
    std::atomic<bool> eventPollingActive{false};
    std::atomic<std::uint64_t> pollPasses{0};
    std::thread eventPollThread;
    // Serialises starting and stopping; never taken by the polling thread.
    std::mutex pollControlMutex;
    // Wakes the polling thread from its wait when polling stops.
    std::mutex pollWakeMutex;
    std::condition_variable pollWake;
    std::shared_ptr<DeviceLife> life = std::make_shared<DeviceLife>();
};

}  // namespace pelix::internal
