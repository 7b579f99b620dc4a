#include "device/BasePelixDevice.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>
#include <utility>

#include "device/DeviceLife.hpp"
#include "foundation/IDCreator.hpp"
#include "foundation/Logger.hpp"
#include "foundation/Timing.hpp"

namespace pelix::internal {
namespace {

constexpr const char* kTag = "BasePelixDevice";

ConsoleLogger& log() {
    return ConsoleLogger::getInstance();
}

// kHandshakeTimeoutMs, or a test's shorter time-out.
std::atomic<int> handshakeTimeoutMs{kHandshakeTimeoutMs};

std::int64_t nowMs() {
    return util::timing::CurrentTimestamp::GetCurrentTimestampMs();
}

}  // namespace

void SetHandshakeTimeoutForTesting(int ms) {
    handshakeTimeoutMs = ms > 0 ? ms : kHandshakeTimeoutMs;
}

struct BasePelixDevice::Impl {
    struct HeartbeatData {
        std::int8_t status;
        std::uint8_t enabled;
        std::uint8_t usb;
        std::uint8_t can;
        std::int64_t timestampMs;
    };

    // Made with the device and kept for its life, but published (listenerPtr)
    // only by the first Connect or cancellation, so that nothing a connect
    // does before it takes the stream can run out of memory; other threads
    // read the listener through listenerPtr only.
    std::unique_ptr<IPelixTransmissionHandler> transmissionHandler;
    std::unique_ptr<TransmissionPortListener> listener;
    std::atomic<TransmissionPortListener*> listenerPtr{nullptr};

    std::unique_ptr<ISerialIO> serialIO;  // owner's thread only
    // Set while no event is delivered; read on the receive thread.
    PassEventReceiver* passEventReceiver = nullptr;

    mutable std::mutex eventsMutex;  // guards everything below
    std::optional<Response::ResponseHandshakeInfo> latestHandshake;
    std::optional<Eventing::Event> latestEvent;
    std::vector<Eventing::Event> eventHistory;
    // The history has dropped events since it was last drained; the run of
    // drops is logged once, at its first.
    bool eventsDropping = false;
    std::optional<HeartbeatData> latestHeartbeat;
    std::int64_t lastHandshakeMs = 0;
    // A disconnect, destroy or teardown has begun since the last handshake:
    // the device does not count as connected, whatever heartbeats still
    // arrive, until a handshake sent after that beginning succeeds.
    // `linkEndings` counts the beginnings, so that a handshake overtaken by
    // one leaves the flag set.
    bool linkEnding = false;
    std::uint64_t linkEndings = 0;

    std::mutex managersMutex;  // guards making the managers
};

BasePelixDevice::BasePelixDevice() : impl(std::make_unique<Impl>()) {
    impl->transmissionHandler = std::make_unique<BasePelixDeviceHandler>(this);
    impl->listener = std::make_unique<TransmissionPortListener>(*impl->transmissionHandler);
}

BasePelixDevice::~BasePelixDevice() {
    teardownStream("destroyed");
}

TransmissionPortListener* BasePelixDevice::listener() const {
    return impl->listenerPtr.load(std::memory_order_acquire);
}

void BasePelixDevice::ensureListener() noexcept {
    impl->listenerPtr.store(impl->listener.get(), std::memory_order_release);
}

void BasePelixDevice::markLinkEnding() {
    std::lock_guard<std::mutex> lock(impl->eventsMutex);
    impl->linkEnding = true;
    ++impl->linkEndings;
}

void BasePelixDevice::teardownStream(const char* reason) {
    markLinkEnding();
    TransmissionPortListener* const l = listener();
    if (l != nullptr) {
        // No answer can come any more. First, so that the write under way
        // gives up and every send waiting for the lock leaves: the waits
        // below are short then.
        l->CancelRequests(reason, false);
    }
    std::unique_ptr<ISerialIO> stream = std::move(impl->serialIO);
    if (stream) {
        stream->setReadCallback({});
    }
    if (l != nullptr) {
        // The stream goes once no send writes to it: a send or request made
        // from here on finds no write callback and fails at once. This waits
        // for the send in progress where a teardown may wait; on the receive
        // thread it does not, since an application's table may hold one lock
        // across the delivery this thread runs in and across the write under
        // way: that send then finishes the teardown when it returns.
        l->unwire(DeviceLife::TeardownMayWait(), std::move(stream));
    }
    // Closing joins the stream's reader; no library lock is held here.
    stream.reset();
}

bool BasePelixDevice::Connect(ISerialIO* io) {
    if (io == nullptr) {
        return false;
    }
    std::unique_ptr<ISerialIO> stream(io);
    ensureListener();
    TransmissionPortListener* l = listener();

    // A reconnect without a disconnect: unwire the old stream before it goes.
    teardownStream(kReconnecting);
    impl->serialIO = std::move(stream);
    ISerialIO* current = impl->serialIO.get();

    // Writes first, then the new framer and packetiser, and only then reads,
    // so no received byte meets a framer being replaced.
    l->setReportingWriteCallback(
        [current](const std::uint8_t* data, std::size_t length,
                  TransmissionPortListener::Deadline deadline) {
            return current->writeAll(data, length, deadline);
        },
        [current] { current->interruptWrites(); });
    l->Init();
    current->setReadCallback(
        [this](const std::uint8_t* data, std::size_t length, const DeviceLife::Pass* pass) {
            if (TransmissionPortListener* receiver = listener()) {
                receiver->ingressBytes(data, length, pass);
            }
        });

    const bool ok = Initialize();
    if (!ok) {
        Disconnect();
    }
    return ok;
}

void BasePelixDevice::Disconnect() {
    teardownStream("disconnected");
    std::lock_guard<std::mutex> lock(impl->eventsMutex);
    impl->latestHandshake.reset();
    impl->latestEvent.reset();
    impl->latestHeartbeat.reset();
    impl->lastHandshakeMs = 0;
}

bool BasePelixDevice::IsConnected() const {
    std::lock_guard<std::mutex> lock(impl->eventsMutex);
    if (impl->linkEnding) {
        return false;
    }
    const std::int64_t now = nowMs();
    if (impl->lastHandshakeMs > 0 && now - impl->lastHandshakeMs <= kConnectedWindowMs) {
        return true;
    }
    return impl->latestHeartbeat && now - impl->latestHeartbeat->timestampMs <= kConnectedWindowMs;
}

void BasePelixDevice::Restart(std::uint32_t delayMs) {
    if (listener() == nullptr) {
        return;
    }
    const auto delay = static_cast<std::uint16_t>(std::min(delayMs, kMaxRestartDelayMs));
    const std::uint8_t body[2] = {static_cast<std::uint8_t>(delay & 0xFF),
                                  static_cast<std::uint8_t>(delay >> 8)};
    const Command::CommandHeader header{
        static_cast<std::uint8_t>(Command::CommandType::System),
        static_cast<std::uint8_t>(Command::SystemCommandType::RestartDevice)};
    SendCommandInternal(header, body, sizeof body);
}

std::optional<Response::ResponseHandshakeInfo> BasePelixDevice::GetLatestHandshake() const {
    std::lock_guard<std::mutex> lock(impl->eventsMutex);
    return impl->latestHandshake;
}

bool BasePelixDevice::Initialize() {
    if (!Handshake()) {
        log().logError(kTag, "Received unsuccessful handshake");
        return false;
    }
    return true;
}

bool BasePelixDevice::Handshake() {
    TransmissionPortListener* l = listener();
    if (l == nullptr) {
        return false;
    }
    std::uint64_t endingsBefore = 0;
    {
        std::lock_guard<std::mutex> lock(impl->eventsMutex);
        endingsBefore = impl->linkEndings;
    }
    Request::Request request;
    request.type = Request::RequestType::Handshake;
    request.body[0] = static_cast<std::uint8_t>(Request::HostConnectionSource::Library);
    const auto response = l->SendRequest(request, handshakeTimeoutMs.load());
    if (!response) {
        log().logError(kTag, "Handshake not received!");
        return false;
    }
    Response::ResponseHandshakeInfo info;
    std::memcpy(&info, response->data, sizeof info);
    if (info.versionMajor != kSupportedFirmwareMajor) {
        log().logError(kTag, "Device version mismatch! Device version: %d, Driver version: %d",
                       static_cast<int>(info.versionMajor),
                       static_cast<int>(kSupportedFirmwareMajor));
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(impl->eventsMutex);
        const std::int64_t now = nowMs();
        impl->latestHandshake = info;
        impl->latestHeartbeat = Impl::HeartbeatData{info.status, 0, 0, 0, now};
        impl->lastHandshakeMs = now;
        if (impl->linkEndings == endingsBefore) {
            impl->linkEnding = false;
        }
    }
    const std::size_t idLength = strnlen(info.deviceId, Response::kDeviceIdSize);
    log().logInfo(kTag, "Successfully handshook with device which has ID=%.*s and version=%d.%d.%d",
                  static_cast<int>(idLength), info.deviceId, static_cast<int>(info.versionMajor),
                  static_cast<int>(info.versionMinor), static_cast<int>(info.versionPatch));
    return true;
}

bool BasePelixDevice::RequestConfig(std::string& out, int timeoutMs) {
    out.clear();
    TransmissionPortListener* l = listener();
    if (l == nullptr) {
        return false;
    }
    Request::Request request;
    request.type = Request::RequestType::ConfigFull;
    const auto response = l->SendConfigRequest(request, timeoutMs);
    std::vector<std::uint8_t> body;
    if (response &&
        response->header.type == static_cast<std::uint8_t>(Request::RequestType::ConfigFull) &&
        l->GetConfigFullData(response->header.requestId, body)) {
        out.assign(body.begin(), body.end());
        return true;
    }
    // Whatever body came for this request is of no use now.
    l->GetConfigFullData(request.requestId, body);
    return false;
}

std::optional<Response::Response> BasePelixDevice::SendRequest(Request::Request& request,
                                                               int timeoutMs) {
    return SendRequestInternal(request, timeoutMs);
}

std::optional<Response::Response> BasePelixDevice::SendRequestInternal(Request::Request& request,
                                                                       int timeoutMs) {
    TransmissionPortListener* l = listener();
    if (l == nullptr) {
        return std::nullopt;
    }
    return l->SendRequest(request, timeoutMs);
}

bool BasePelixDevice::SendCommand(const Command::CommandHeader& header, const void* body,
                                  std::size_t length) {
    return SendCommandInternal(header, body, length);
}

bool BasePelixDevice::SendCommandInternal(const Command::CommandHeader& header, const void* body,
                                          std::size_t length) {
    TransmissionPortListener* l = listener();
    return l == nullptr || l->SendCommand(header, body, length);
}

void BasePelixDevice::SendRawCommand(const std::uint8_t* data, std::size_t length) {
    TransmissionPortListener* l = listener();
    if (l != nullptr && data != nullptr && length != 0) {
        l->SendRawCommand(data, length);
    }
}

void BasePelixDevice::SendConfiguration(const std::uint8_t* data, std::uint32_t length) {
    if (TransmissionPortListener* l = listener()) {
        l->SendFile(Files::FileType::SendConfig, data, length, nullptr);
    }
}

bool BasePelixDevice::TryPopModuleDataRawInternal(std::uint16_t moduleId, ModuleRecords& records) {
    TransmissionPortListener* l = listener();
    return l != nullptr && l->TryPopModuleDataRaw(moduleId, records);
}

bool BasePelixDevice::GetModuleDataByHash(std::uint16_t moduleId, ModuleRecords& records) {
    return TryPopModuleDataRawInternal(moduleId, records);
}

bool BasePelixDevice::PopModuleRecordByHash(std::uint16_t moduleId,
                                            std::vector<std::uint8_t>& record) {
    TransmissionPortListener* l = listener();
    return l != nullptr && l->TryPopOneModuleDataRaw(moduleId, record);
}

std::size_t BasePelixDevice::ModuleRecordCountByHash(std::uint16_t moduleId) const {
    TransmissionPortListener* l = listener();
    return l != nullptr ? l->ModuleRecordCount(moduleId) : 0;
}

bool BasePelixDevice::GetModuleDataByName(std::string_view name, ModuleRecords& records) {
    return GetModuleDataByHash(IDCreator::createId(name), records);
}

std::int8_t BasePelixDevice::GetCurrentStatus() const {
    std::lock_guard<std::mutex> lock(impl->eventsMutex);
    return impl->latestHeartbeat ? impl->latestHeartbeat->status : std::int8_t{-1};
}

std::optional<Eventing::Event> BasePelixDevice::GetLatestEvent() const {
    std::lock_guard<std::mutex> lock(impl->eventsMutex);
    return impl->latestEvent;
}

void BasePelixDevice::SetPassEventReceiver(PassEventReceiver* receiver) {
    impl->passEventReceiver = receiver;
}

void BasePelixDevice::HandleEvent(const Eventing::Event& event) {
    HandleEvent(event, nullptr);
}

void BasePelixDevice::HandleEvent(const Eventing::Event& event, const DeviceLife::Pass* pass) {
    bool dropsStart = false;
    {
        std::lock_guard<std::mutex> lock(impl->eventsMutex);
        auto& history = impl->eventHistory;
        history.push_back(event);
        if (history.size() > kEventHistoryLimit) {
            history.erase(history.begin(),
                          history.end() - static_cast<std::ptrdiff_t>(kEventHistoryLimit));
            dropsStart = !impl->eventsDropping;
            impl->eventsDropping = true;
        }
        impl->latestEvent.emplace(event);
        if (event.header.type == Eventing::kHeartBeatEventType) {
            impl->latestHeartbeat =
                Impl::HeartbeatData{event.header.heartbeatStatus(), event.header.byteAt(5),
                                    event.header.byteAt(6), event.header.byteAt(7), nowMs()};
        }
    }
    if (dropsStart) {
        log().logWarning(kTag, "Event history: over %zu events kept, dropping the oldest",
                         kEventHistoryLimit);
    }
    if (pass != nullptr && impl->passEventReceiver != nullptr) {
        impl->passEventReceiver->OnEventInPass(event, *pass);
    } else {
        OnEvent(event);
    }
}

void BasePelixDevice::CancelRequests(const char* reason, bool forGood) {
    // The link ends (a disconnect, a destroy, or a connect replacing the
    // stream): no command sends from now on.
    markLinkEnding();
    // Made now if need be, so that a refusal for good holds for a connect
    // that has not made it yet.
    ensureListener();
    listener()->CancelRequests(reason, forGood);
}

void BasePelixDevice::ReleaseStream() {
    // The disconnect a reconnect does anyway, only earlier: should the new
    // stream then fail to open, the device does not count as connected
    // without one.
    if (!impl->serialIO) {
        return;
    }
    CancelRequests(kReconnecting, false);
    Disconnect();
}

std::vector<Eventing::Event> BasePelixDevice::DrainEvents() {
    std::lock_guard<std::mutex> lock(impl->eventsMutex);
    impl->eventsDropping = false;  // drained: a later drop starts a new run
    return std::exchange(impl->eventHistory, {});
}

std::vector<Eventing::Event> BasePelixDevice::DrainEvents(std::size_t max) {
    std::lock_guard<std::mutex> lock(impl->eventsMutex);
    impl->eventsDropping = false;
    auto& history = impl->eventHistory;
    const auto end = history.begin() + static_cast<std::ptrdiff_t>(std::min(max, history.size()));
    std::vector<Eventing::Event> taken(std::make_move_iterator(history.begin()),
                                       std::make_move_iterator(end));
    history.erase(history.begin(), end);
    return taken;
}

std::mutex& BasePelixDevice::managersMutex() {
    return impl->managersMutex;
}

}  // namespace pelix::internal

void BasePelixDeviceHandler::HandleEvent(const pelix::internal::Eventing::Event& event) {
    device->HandleEvent(event);
}

void BasePelixDeviceHandler::HandleEvent(const pelix::internal::Eventing::Event& event,
                                         const pelix::internal::DeviceLife::Pass* pass) {
    device->HandleEvent(event, pass);
}
