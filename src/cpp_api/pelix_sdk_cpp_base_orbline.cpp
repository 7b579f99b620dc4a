// The device operations shared by both models: connection, status, events,
// configuration, commands and the builders, all through the C interface.

#include <array>
#include <climits>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "c_api/Handles.hpp"
#include "device/BaseOrblineCore.hpp"
#include "foundation/BoundedFile.hpp"
#include "foundation/Logger.hpp"
#include "pelix/device.hpp"
#include "pelix/pelix.h"

namespace pelix::device {

// The connection-state callback's holder, which the C layer's notifications
// reach through their user pointer. The callback is swapped under the mutex
// and called from a copy, so replacing it while a notification runs is safe.
struct BaseOrblineVariant::CallbackState {
    std::mutex mutex;
    std::shared_ptr<const ConnectionStateCallback> callback;
};

namespace {

constexpr const char* kTag = "BaseOrblineVariant";

// The C layer's connection-state callback. Runs on the receive thread, or
// on the thread that disconnects; user is the object's CallbackState, which
// the C object behind the handle keeps too, so it lives as long as a
// notification may reach it, the C++ object being deleted meanwhile or not.
void connectionStateTrampoline(bool connected, void* user) {
    auto* state = static_cast<BaseOrblineVariant::CallbackState*>(user);
    if (state == nullptr) {
        return;
    }
    std::shared_ptr<const BaseOrblineVariant::ConnectionStateCallback> callback;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        callback = state->callback;
    }
    if (!callback || !*callback) {
        return;
    }
    // Nothing may unwind into the C layer's receive path. The callback may
    // destroy the object, and with it the state: neither is touched after it.
    try {
        (*callback)(connected);
    } catch (const std::exception& e) {
        internal::ConsoleLogger::getInstance().logWarning(
            kTag, "Connection-state callback threw: %s", e.what());
    } catch (...) {
        internal::ConsoleLogger::getInstance().logWarning(kTag, "Connection-state callback threw");
    }
}

std::string nameOf(std::string_view name) {
    return std::string(name);
}

}  // namespace

BaseOrblineVariant::BaseOrblineVariant()
    : connectionStateCallback(std::make_shared<CallbackState>()) {}

BaseOrblineVariant::~BaseOrblineVariant() {
    modules::ModuleDataDispatcher* dispatcher = nullptr;
    {
        std::lock_guard<std::mutex> lock(moduleMutex);
        dispatcher = moduleDispatcher.get();
    }
    if (dispatcher != nullptr) {
        dispatcher->Stop();
    }
    ClearModuleCache();
}

void BaseOrblineVariant::OnDisconnect() {
    modules::ModuleDataDispatcher* dispatcher = nullptr;
    {
        std::lock_guard<std::mutex> lock(moduleMutex);
        dispatcher = moduleDispatcher.get();
    }
    if (dispatcher != nullptr) {
        dispatcher->Stop();
    }
    ClearModuleCache();
}

// The C layer frees the handle's device once nothing uses it any more (at
// once, or when the stretch that delivered this thread's callback has
// returned), so this may run inside one.
void BaseOrblineVariant::ReleaseHandle(orb_base_t* handle, void (*destroy)(orb_base_t*)) {
    if (handle == nullptr || destroy == nullptr) {
        return;
    }
    destroy(handle);
}

// ---- Connection and status ----

pelix_error BaseOrblineVariant::Connect(const pelix_serial_io& io) {
    if (cBasePtr == nullptr) {
        return PELIX_ERR_INVALID_HANDLE;
    }
    return pelix_ConnectIO_internal(cBasePtr, &io);
}

pelix_error BaseOrblineVariant::Connect(const std::string& port, std::optional<int> baud) {
    if (cBasePtr == nullptr) {
        return PELIX_ERR_INVALID_HANDLE;
    }
    if (baud) {
        return pelix_ConnectWithBaud(cBasePtr, port.c_str(), *baud);
    }
    return pelix_Connect(cBasePtr, port.c_str());
}

// From inside a callback on the receive path the C layer carries the
// disconnect out once the pass has returned; the module side is reset now.
void BaseOrblineVariant::Disconnect() {
    if (orb_base_t* handle = cBasePtr) {
        const pelix_c_sdk::internal::DeviceInternalBase* object =
            pelix_c_sdk::internal::internalOf(handle);
        const std::shared_ptr<internal::DeviceLife> life =
            object != nullptr ? object->Life() : nullptr;
        pelix_Disconnect(handle);
        // The false notification may have destroyed this object: its device
        // is then destroyed too.
        if (life && life->Retired()) {
            return;
        }
    }
    OnDisconnect();
}

bool BaseOrblineVariant::IsConnected() const {
    return cBasePtr != nullptr && pelix_IsConnected(cBasePtr);
}

pelix_connection_status BaseOrblineVariant::GetCurrentStatus() const {
    if (cBasePtr == nullptr) {
        return pelix_connection_status{false, false};
    }
    return pelix_GetCurrentStatus(cBasePtr);
}

int BaseOrblineVariant::GetDeviceHealth() const {
    if (cBasePtr == nullptr) {
        return PELIX_STATUS_NONE;
    }
    return pelix_GetDeviceHealth(cBasePtr);
}

void BaseOrblineVariant::SetAutoPollEvents(bool enable) {
    if (cBasePtr != nullptr) {
        pelix_SetAutoPollEvents(cBasePtr, enable);
    }
}

void BaseOrblineVariant::SetConnectionStateCallback(ConnectionStateCallback callback) {
    auto held = std::make_shared<const ConnectionStateCallback>(std::move(callback));
    CallbackState& state = *connectionStateCallback;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.callback.swap(held);
    }
    // The replaced function goes here, or with the last notification still
    // holding it.
    held.reset();
    if (pelix_c_sdk::internal::DeviceInternalBase* object =
            pelix_c_sdk::internal::internalOf(cBasePtr)) {
        object->SetConnectionStateCallback(&connectionStateTrampoline, &state,
                                           connectionStateCallback);
    }
}

// ---- Events ----

pelix_error BaseOrblineVariant::AddEventHandler(EventHandler handler) {
    if (!handler) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    if (cBasePtr == nullptr) {
        return PELIX_ERR_INVALID_HANDLE;
    }
    return PELIX_ERR_NOT_SUPPORTED;
}

pelix_error BaseOrblineVariant::GetLatestEvent(pelix_event& out) {
    if (cBasePtr == nullptr) {
        return PELIX_ERR_INVALID_HANDLE;
    }
    return pelix_GetLatestEvent(cBasePtr, &out);
}

std::optional<pelix::Event> BaseOrblineVariant::GetLatestEvent() {
    if (cBasePtr == nullptr) {
        return std::nullopt;
    }
    pelix_event record{};
    if (pelix_GetLatestEvent(cBasePtr, &record) != PELIX_OK) {
        return std::nullopt;
    }
    return internal::from_c_event(record);
}

std::vector<pelix::Event> BaseOrblineVariant::GetEvents() {
    std::vector<pelix::Event> events;
    if (cBasePtr == nullptr) {
        return events;
    }
    std::array<pelix_event, kEventBatch> records{};
    int count = 0;
    if (pelix_GetEvents(cBasePtr, records.data(), kEventBatch, &count) != PELIX_OK) {
        return events;
    }
    const int taken = count < 0 ? 0 : (count > kEventBatch ? kEventBatch : count);
    events.reserve(static_cast<std::size_t>(taken));
    for (int i = 0; i < taken; ++i) {
        events.push_back(internal::from_c_event(records[static_cast<std::size_t>(i)]));
    }
    return events;
}

void BaseOrblineVariant::PollEvents() {
    (void)GetEvents();
}

// ---- Configuration ----

pelix_error BaseOrblineVariant::RequestConfig(std::string& out, std::uint32_t timeoutMs) {
    if (cBasePtr == nullptr) {
        return PELIX_ERR_INVALID_HANDLE;
    }
    const int timeout =
        timeoutMs > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(timeoutMs);
    char* raw = nullptr;
    const pelix_error result = pelix_RequestConfigAlloc(cBasePtr, &raw, timeout);
    const std::unique_ptr<char, void (*)(char*)> text(raw, &pelix_FreeString);
    if (result == PELIX_OK && text) {
        out.assign(text.get());
    }
    return result;
}

bool BaseOrblineVariant::ApplyConfigurationJson(const std::string& json) {
    if (json.empty() || cBasePtr == nullptr) {
        return false;
    }
    return pelix_ApplyConfig(cBasePtr, json.data(), json.size()) == PELIX_OK;
}

bool BaseOrblineVariant::LoadConfigurationFromFile(const std::string& path) {
    const std::optional<std::string> text =
        internal::util::readBoundedRegularFile(path, internal::kMaxConfigurationText);
    return text && ApplyConfigurationJson(*text);
}

// ---- Commands ----

void BaseOrblineVariant::SetColor(std::string_view zone, pelix_color color) const {
    if (cBasePtr != nullptr) {
        pelix_SetColor(cBasePtr, nameOf(zone).c_str(), color);
    }
}

void BaseOrblineVariant::SetGroupColor(std::string_view group, pelix_color color) const {
    if (cBasePtr != nullptr) {
        pelix_SetGroupColor(cBasePtr, nameOf(group).c_str(), color);
    }
}

void BaseOrblineVariant::SetAnimationSequence(std::string_view zone, std::string_view sequence) {
    if (cBasePtr != nullptr) {
        pelix_SetAnimationSequence(cBasePtr, nameOf(zone).c_str(), nameOf(sequence).c_str());
    }
}

void BaseOrblineVariant::SetGroupAnimationSequence(std::string_view group,
                                                   std::string_view sequence) {
    if (cBasePtr != nullptr) {
        pelix_SetGroupAnimationSequence(cBasePtr, nameOf(group).c_str(), nameOf(sequence).c_str());
    }
}

pelix_error BaseOrblineVariant::SendDirectBuffer(std::string_view zone, const std::uint8_t* data,
                                                 std::size_t length, bool delta) {
    if (cBasePtr == nullptr) {
        return PELIX_ERR_INVALID_HANDLE;
    }
    return pelix_UpdateDirectBuffer(cBasePtr, nameOf(zone).c_str(), data, length, delta);
}

pelix_error BaseOrblineVariant::SendDirectBuffer(std::uint16_t zoneId, const std::uint8_t* data,
                                                 std::size_t length, bool delta) {
    if (cBasePtr == nullptr) {
        return PELIX_ERR_INVALID_HANDLE;
    }
    return pelix_UpdateDirectBufferByHash(cBasePtr, zoneId, data, length, delta);
}

DirectLED BaseOrblineVariant::CreateDirectLED(std::string_view zone, std::size_t ledCount,
                                              int fullRefreshInterval) {
    return DirectLED(cBasePtr, zone, ledCount, fullRefreshInterval);
}

void BaseOrblineVariant::SendRawCommand(const std::uint8_t* data, std::size_t length) {
    if (cBasePtr != nullptr) {
        pelix_SendRawCommand(cBasePtr, data, length);
    }
}

void BaseOrblineVariant::SendLEDCommand(const void*, std::uint32_t) {}

// ---- Builders ----

AnimationBuilder BaseOrblineVariant::SetAnimation(led::Animation animation) const {
    return AnimationBuilder(*this, animation);
}

ImageSequenceBuilder BaseOrblineVariant::SetImageSequence(std::string_view imageSequence) const {
    return ImageSequenceBuilder(*this, imageSequence);
}

MatrixTextBuilder BaseOrblineVariant::SetText(std::string_view text) const {
    return MatrixTextBuilder(*this, text);
}

// ---- The C handle ----

orb_base_t* BaseOrblineVariant::GetCBasePtr() {
    return cBasePtr;
}

orb_base_t* BaseOrblineVariant::GetCBasePtr() const {
    return cBasePtr;
}

void BaseOrblineVariant::SetCBasePtr(orb_base_t* handle) {
    cBasePtr = handle;
}

}  // namespace pelix::device
