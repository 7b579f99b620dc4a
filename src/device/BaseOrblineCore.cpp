#include "device/BaseOrblineCore.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "foundation/BoundedFile.hpp"
#include "foundation/IDCreator.hpp"
#include "foundation/Logger.hpp"
#include "protocol/LEDCommandTypes.hpp"

namespace pelix::internal {
namespace {

constexpr const char* kTag = "BaseOrblineCore";

Command::LED::AnimationColor toAnimationColor(pelix_color color) {
    return Command::LED::AnimationColor{color.r, color.g, color.b};
}

}  // namespace

BaseOrblineCore::BaseOrblineCore() {
    InitializeLEDCommanders([this](Command::LED::LEDCommand& record) {
        SendLEDCommand(&record, static_cast<std::uint32_t>(sizeof record));
    });
}

BaseOrblineCore::~BaseOrblineCore() {
    // A bare core waits here for a direct-LED send under way; none starts
    // after this. Each class that can be an object's most derived one ends
    // the life first in its destructor; here that is a bare core, and for
    // any other object this does nothing.
    life->EndOfObject();
    StopEventPolling();
}

void BaseOrblineCore::SendLEDCommand(const void* record, std::uint32_t length) {
    if (record == nullptr || length == 0) {
        return;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(record);
    const std::uint8_t type = bytes[0];
    const Command::CommandHeader header{static_cast<std::uint8_t>(Command::CommandType::LED), type};
    if (type <= static_cast<std::uint8_t>(Command::LED::LEDCommandType::SetDirectBuffer)) {
        const std::size_t bodyLength = Command::LED::ledCommandBodyLength(type);
        if (length - 1 < bodyLength) {
            return;  // the buffer ends before the body the type needs
        }
        SendCommand(header, bytes + 1, bodyLength);
        return;
    }
    SendCommand(header, bytes, length);
}

void BaseOrblineCore::Disconnect() {
    BasePelixDevice::Disconnect();
    // Under the control lock (the receive thread never takes it), so a
    // SetAutoPollEvents that saw the device still connected has started its
    // thread by now, and that thread is stopped here.
    StopEventPolling();
    OnDisconnect();
}

bool BaseOrblineCore::IsConnected() const {
    return BasePelixDevice::IsConnected();
}

int BaseOrblineCore::SendDirectBuffer(std::uint16_t zoneId, const std::uint8_t* data,
                                      std::size_t count, bool delta) {
    if (data == nullptr || count == 0) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    if (count > kMaxDirectBufferFrame) {
        ConsoleLogger::getInstance().logError(
            kTag,
            "SendDirectBuffer: a frame of %zu bytes does not fit one transmission (at most %zu)",
            count, kMaxDirectBufferFrame);
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    std::vector<std::uint8_t> body;
    body.reserve(Command::kDirectBufferBodyHeadSize + count);
    const auto length = static_cast<std::uint16_t>(count);
    body.push_back(static_cast<std::uint8_t>(zoneId & 0xFF));
    body.push_back(static_cast<std::uint8_t>(zoneId >> 8));
    body.push_back(static_cast<std::uint8_t>(length & 0xFF));
    body.push_back(static_cast<std::uint8_t>(length >> 8));
    body.push_back(delta ? Command::kDirectBufferDeltaFlag : std::uint8_t{0});
    body.insert(body.end(), data, data + count);
    const Command::CommandHeader header{
        static_cast<std::uint8_t>(Command::CommandType::LED),
        static_cast<std::uint8_t>(Command::LED::LEDCommandType::SetDirectBuffer)};
    // A frame that did not go out whole never reached the device: the caller
    // must not send the next one as a delta against it.
    return SendCommand(header, body.data(), body.size()) ? PELIX_OK : PELIX_ERR_IO;
}

int BaseOrblineCore::SendDirectBuffer(std::string_view zone, const std::uint8_t* data,
                                      std::size_t count, bool delta) {
    return SendDirectBuffer(IDCreator::createId(zone), data, count, delta);
}

void BaseOrblineCore::SendRawCommand(const std::uint8_t* data, std::size_t length) {
    BasePelixDevice::SendRawCommand(data, length);
}

void BaseOrblineCore::SetAutoPollEvents(bool enabled) {
    // The connection check and the start under one lock: a Disconnect on
    // another thread either comes first (the check fails) or stops the new
    // thread after it (its stop waits for this lock).
    std::lock_guard<std::mutex> control(pollControlMutex);
    autoPollEvents = enabled;
    if (!enabled) {
        stopPollingLocked();
    } else if (!eventPollingActive && IsConnected()) {
        startPollingLocked();
    }
}

void BaseOrblineCore::StartEventPolling() {
    std::lock_guard<std::mutex> control(pollControlMutex);
    startPollingLocked();
}

void BaseOrblineCore::StopEventPolling() {
    std::lock_guard<std::mutex> control(pollControlMutex);
    stopPollingLocked();
}

void BaseOrblineCore::startPollingLocked() {
    if (!autoPollEvents || eventPollingActive) {
        return;
    }
    // Stopping always joins under the control lock, so no thread is left to
    // join.
    eventPollingActive = true;
    try {
        eventPollThread = std::thread([this] { pollLoop(); });
    } catch (...) {
        eventPollingActive = false;
        throw;
    }
}

void BaseOrblineCore::stopPollingLocked() {
    {
        // Under the wake mutex, so the loop cannot miss the change between
        // its check and its wait.
        std::lock_guard<std::mutex> wake(pollWakeMutex);
        eventPollingActive = false;
    }
    pollWake.notify_all();
    if (eventPollThread.joinable()) {
        eventPollThread.join();
    }
}

void BaseOrblineCore::pollLoop() {
    while (eventPollingActive) {
        try {
            DrainEvents();  // the records' callbacks ran on the receive path
        } catch (...) {
            // A failed pass (out of memory) is dropped; the next one retries.
        }
        ++pollPasses;
        std::unique_lock<std::mutex> wake(pollWakeMutex);
        pollWake.wait_for(wake, kEventPollInterval, [this] { return !eventPollingActive; });
    }
}

pelix_connection_status BaseOrblineCore::GetCurrentStatus() const {
    const bool connected = IsConnected();
    return pelix_connection_status{connected, connected};
}

int BaseOrblineCore::GetDeviceHealth() const {
    return -1;
}

int BaseOrblineCore::AddEventHandler(EventHandlerFunction) {
    return PELIX_ERR_NOT_SUPPORTED;
}

int BaseOrblineCore::RequestConfig(std::string& out, std::uint32_t timeoutMs) {
    const int timeout = static_cast<int>(std::min<std::uint32_t>(timeoutMs, INT_MAX));
    return BasePelixDevice::RequestConfig(out, timeout) ? PELIX_OK : PELIX_ERR_TIMEOUT;
}

bool BaseOrblineCore::ApplyConfigurationJson(const std::string& json) {
    if (json.empty() || !IsConnected()) {
        return false;
    }
    if (json.size() > kMaxConfigurationText) {
        ConsoleLogger::getInstance().logError(
            kTag,
            "ApplyConfigurationJson: a configuration of %zu bytes does not fit one transmission "
            "(at most %zu)",
            json.size(), kMaxConfigurationText);
        return false;
    }
    SendConfiguration(reinterpret_cast<const std::uint8_t*>(json.data()),
                      static_cast<std::uint32_t>(json.size()));
    return true;
}

bool BaseOrblineCore::LoadConfigurationFromFile(const std::string& path) {
    // Bounded by what one upload can carry, so a huge file or a device node
    // costs no memory; anything but a regular file that fits answers false.
    const std::optional<std::string> text =
        util::readBoundedRegularFile(path, kMaxConfigurationText);
    return text && ApplyConfigurationJson(*text);
}

void BaseOrblineCore::SetColor(std::string_view zone, pelix_color color) {
    GetLEDCommander().SetColor(zone, toAnimationColor(color));
}

void BaseOrblineCore::SetGroupColor(std::string_view group, pelix_color color) {
    GetLEDCommander().SetGroupColor(group, toAnimationColor(color));
}

void BaseOrblineCore::SetAnimationSequence(std::string_view zone, std::string_view sequence) {
    GetLEDCommander().SetAnimationSequence(zone, sequence);
}

void BaseOrblineCore::SetGroupAnimationSequence(std::string_view group, std::string_view sequence) {
    GetLEDCommander().SetGroupAnimationSequence(group, sequence);
}

}  // namespace pelix::internal
