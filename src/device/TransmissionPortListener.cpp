#include "device/TransmissionPortListener.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <future>
#include <iterator>
#include <random>
#include <utility>

#include "foundation/Logger.hpp"
#include "protocol/ByteBlocks.hpp"
#include "protocol/RLECompressor.hpp"

namespace pelix::internal {
namespace {

constexpr const char* kTag = "TransmissionPortListener";
// Where users of an older device are sent to update its firmware.
constexpr const char* kFirmwareUpdateUrl = "https://example.com/pelix/firmware-update";

ConsoleLogger& log() {
    return ConsoleLogger::getInstance();
}

// Drops one transmission reference when it goes out of scope.
std::uint16_t readU16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::vector<std::uint8_t> buildRequestMessage(const Request::Request& request, std::uint32_t id) {
    using Request::RequestBuilder;
    using Request::RequestType;
    switch (request.type) {
        case RequestType::Handshake:
            return RequestBuilder::buildHandshake(
                id, static_cast<Request::HostConnectionSource>(request.body[0]));
        case RequestType::Status:
            return RequestBuilder::buildStatus(id);
        case RequestType::ProductSKU:
            return RequestBuilder::buildProductSKU(id);
        case RequestType::ProductSerialNumber:
            return RequestBuilder::buildProductSerialNumber(id);
        case RequestType::ConfigHash:
            return RequestBuilder::buildConfigHash(id);
        case RequestType::AssignedId:
            return RequestBuilder::buildAssignedId(id);
        case RequestType::Faults:
            return RequestBuilder::buildFaults(id);
        case RequestType::ModuleStatus:
            return RequestBuilder::buildModuleStatus(id, request.argument());
        case RequestType::ModuleData:
            return RequestBuilder::buildModuleData(id, request.argument());
        case RequestType::LEDChannelStatus:
            return RequestBuilder::buildLEDChannelStatus(id, request.argument());
        case RequestType::LEDZoneStatus:
            return RequestBuilder::buildLEDZoneStatus(id, request.argument());
        case RequestType::LatestEvent:
            return RequestBuilder::buildLatestEvent(id);
        case RequestType::EventFlags:
            return RequestBuilder::buildEventFlags(id);
        case RequestType::ConfigFull:
            return RequestBuilder::buildConfigFull(id);
    }
    return {};  // refused by the caller before it gets here
}

}  // namespace

TransmissionPortListener::TransmissionPortListener(IPelixTransmissionHandler& handler)
    : handler(handler) {
    sendMutex.setRelease(
        [this] {
            clearWriteCallbackLocked();
            framerToDrop = framerGeneration;
        },
        [this] {
            // Unless a connect has made a new framer meanwhile.
            if (framerGeneration == framerToDrop) {
                dropPartialLocked();
            }
        });
    log().logVerbose(kTag, "Creating TransmissionPortListener");
}

TransmissionPortListener::~TransmissionPortListener() = default;

void TransmissionPortListener::setWriteCallback(WriteCallback callback) {
    if (!callback) {
        setReportingWriteCallback(nullptr);
        return;
    }
    setReportingWriteCallback(
        [write = std::move(callback)](const std::uint8_t* data, std::size_t n, Deadline) {
            write(data, n);
            return true;
        });
}

void TransmissionPortListener::setReportingWriteCallback(ReportingWriteCallback callback,
                                                         std::function<void()> interrupt) {
    std::lock_guard<SendLock> lock(sendMutex);
    writeCallback = std::move(callback);
    if (packetSerial) {
        packetSerial->setReportingWriteCallback(writeCallback);
    }
    sendMutex.rewire(std::move(interrupt));
}

void TransmissionPortListener::clearWriteCallbackLocked() noexcept {
    writeCallback = nullptr;
    if (packetSerial) {
        packetSerial->setReportingWriteCallback(nullptr);
    }
    sendMutex.rewire({});
}

void TransmissionPortListener::dropPartialLocked() noexcept {
    if (packetSerial) {
        packetSerial->resetReceive();
    }
    if (transport) {
        transport->dropCollection();
    }
}

void TransmissionPortListener::unwire(bool wait, std::unique_ptr<ISerialIO> stream) noexcept {
    if (wait) {
        sendMutex.lock();
    } else if (!sendMutex.lockOrLeave(stream)) {
        return;  // the send under way does it all, and lets the stream go
    }
    clearWriteCallbackLocked();
    sendMutex.unlock();
    // Closing stops every delivery; no library lock is held here.
    stream.reset();
    // Nothing is received any more. Whoever takes the lock meanwhile finds
    // no write callback and leaves at once: this never waits for a write.
    sendMutex.lock();
    dropPartialLocked();
    sendMutex.unlock();
}

void TransmissionPortListener::Init() {
    std::lock_guard<SendLock> lock(sendMutex);
    // The old packetiser goes first: it refers to the old framer.
    transport.reset();
    packetSerial = std::make_unique<PacketSerial<Packet>>(&encoder, Packet::maxPacketSize());
    // A connection's first write begins with a 0x00: the device may still
    // hold the head of a frame that a teardown cut short, on this stream or
    // one before it, and would join it to the handshake.
    packetSerial->leadWithDelimiter();
    ++framerGeneration;
    if (writeCallback) {
        packetSerial->setReportingWriteCallback(writeCallback);
    }
    transport = std::make_unique<PelixTP<Packet>>(*packetSerial);
    transport->setOnNewTransmission(
        [this](Transmission::Transmission* t) { onNewTransmission(t); });
    initialized.store(true, std::memory_order_release);
    startReadingLocked();
}

void TransmissionPortListener::ReadDataStream() {
    std::lock_guard<SendLock> lock(sendMutex);
    startReadingLocked();
}

void TransmissionPortListener::startReadingLocked() {
    if (transport) {
        transport->start();
    }
}

void TransmissionPortListener::ingressBytes(const std::uint8_t* data, std::size_t length,
                                            const DeviceLife::Pass* pass) {
    if (!packetSerial) {
        return;
    }
    struct Keep {
        const DeviceLife::Pass*& slot;
        const DeviceLife::Pass* previous;
        ~Keep() { slot = previous; }
    } keep{receivePass, receivePass};
    receivePass = pass;
    packetSerial->processReadData(data, length);
}

bool TransmissionPortListener::hasTransport() {
    std::lock_guard<SendLock> lock(sendMutex);
    return transport != nullptr;
}

bool TransmissionPortListener::sendCommandMessage(const std::uint8_t* message, std::size_t length,
                                                  Transmission::TransmissionType type) {
    // Refused at once while the gate is closed (a teardown has begun).
    bool sent = false;
    if (sendMutex.enter(PacketSerial<Packet>::kNoDeadline) == SendLock::Entry::Taken) {
        std::lock_guard<SendLock> lock(sendMutex, std::adopt_lock);
        if (!transport) {
            return true;
        }
        // A send without a stream is this run's too: the framer logs only
        // the first of them, and then the run has started.
        packetSerial->setFailureRun(&commandsFailing);
        sent = transport->sendTransmission(message, length, type);
    }
    // A refusal at the gate holds no lock: the flag is an atomic.
    const bool runStarts = !commandsFailing.exchange(!sent) && !sent;
    // Callers learn nothing of a failed command but one line for a run of
    // them, so a dead port does not flood the output: this one, or the
    // framer's when its first failure found no stream. Logged after the
    // send lock is released.
    if (runStarts) {
        log().logError(kTag,
                       "Command not sent: write failed or refused. Further failed commands "
                       "are not logged until one is sent");
    }
    return sent;
}

bool TransmissionPortListener::SendCommand(const Command::CommandHeader& header, const void* body,
                                           std::size_t length) {
    const std::size_t bodySize = body != nullptr ? length : 0;
    if (bodySize > kShortCommandBody) {
        const std::vector<std::uint8_t> message =
            Command::CommandBuilder::build(header, body, length);
        return sendCommandMessage(message.data(), message.size(),
                                  Transmission::TransmissionType::Command);
    }
    // Every LED command fits here: the message is built on the stack. The
    // body was usually just written by a few narrow stores, which a wider
    // load could not take its bytes from; byte loads can, so the copy goes
    // byte by byte.
    std::uint8_t message[Command::kCommandHeaderSize + kShortCommandBody];
    message[0] = header.type;
    message[1] = header.subtype;
    const auto* bytes = static_cast<const std::uint8_t*>(body);
    for (std::size_t i = 0; i < bodySize; ++i) {
        message[Command::kCommandHeaderSize + i] = bytes[i];
        blocks::opaque(i);  // stays a loop, not a call of memcpy
    }
    return sendCommandMessage(message, Command::kCommandHeaderSize + bodySize,
                              Transmission::TransmissionType::Command);
}

bool TransmissionPortListener::SendRawCommand(const std::uint8_t* data, std::size_t length) {
    if (data == nullptr || length == 0) {
        return false;
    }
    return sendCommandMessage(data, length, Transmission::TransmissionType::Command);
}

void TransmissionPortListener::SendFile(Files::FileType type, const std::uint8_t* data,
                                        std::uint32_t length, const char* path) {
    if (!hasTransport()) {
        return;
    }
    std::vector<std::uint8_t> message;
    switch (type) {
        case Files::FileType::Transfer:
            if (path == nullptr) {
                log().logError(kTag, "Path required for Transfer file type");
                return;
            }
            message = Files::FilesBuilder::buildTransfer(path, data, length);
            break;
        case Files::FileType::SendConfig:
            message = Files::FilesBuilder::buildSendConfig(data, length);
            break;
        case Files::FileType::SetPixelBuffer:
            log().logError(kTag, "Use sendPixelBuffer() for SetPixelBuffer type");
            return;
        default:
            log().logError(kTag, "Unknown file type: %d", static_cast<int>(type));
            return;
    }
    sendCommandMessage(message.data(), message.size(), Transmission::TransmissionType::File);
}

// ---- Requests ----

bool TransmissionPortListener::sendBy(const std::vector<std::uint8_t>& message,
                                      Transmission::TransmissionType type, Deadline deadline,
                                      const char** cancelled) {
    if (sendMutex.enter(deadline, cancelled) != SendLock::Entry::Taken) {
        return false;
    }
    std::lock_guard<SendLock> lock(sendMutex, std::adopt_lock);
    if (packetSerial) {
        packetSerial->setFailureRun(nullptr);  // each request logs its own failure
    }
    if (transport && transport->sendTransmission(message.data(), message.size(), type, deadline)) {
        return true;
    }
    // A write interrupted by a cancellation failed for that reason.
    *cancelled = sendMutex.closedFor();
    return false;
}

std::uint32_t TransmissionPortListener::GenerateRequestId() {
    std::random_device device;
    std::uniform_int_distribution<std::uint32_t> distribution(0, UINT32_MAX);
    return distribution(device);
}

std::optional<Response::Response> TransmissionPortListener::SendRequest(Request::Request& request,
                                                                        int timeoutMs) {
    return sendRequest(request, timeoutMs, false);
}

std::optional<Response::Response> TransmissionPortListener::SendConfigRequest(
    Request::Request& request, int timeoutMs) {
    return sendRequest(request, timeoutMs, request.type == Request::RequestType::ConfigFull);
}

std::optional<Response::Response> TransmissionPortListener::sendRequest(Request::Request& request,
                                                                        int timeoutMs,
                                                                        bool keepConfigBody) {
    // Waiting to send counts against the time-out too: a send in progress
    // may be stalled on a device that does not read.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    std::int32_t key = 0;
    const void* owner = nullptr;
    try {
        const std::uint32_t id = GenerateRequestId();
        request.requestId = id;
        key = static_cast<std::int32_t>(id);
        const int type = static_cast<int>(request.type);
        log().logInfo(kTag, "Sending request with ID: %d with type %d", key, type);

        auto promise = std::make_shared<std::promise<Outcome>>();
        std::future<Outcome> future = promise->get_future();
        const char* refused = nullptr;
        {
            std::lock_guard<std::mutex> lock(responseMutex);
            refused = refusedFor;
            if (refused == nullptr) {
                // In the table before anything is sent, so a fast answer finds it.
                pendingResponses[key] = PendingRequest{keepConfigBody, promise};
                owner = promise.get();
            }
        }
        if (refused != nullptr) {
            log().logError(kTag, "Request cancelled: %s. Request ID: %d", refused, key);
            return std::nullopt;
        }

        // Not under sendMutex: a send stalled there must not hold this past
        // the deadline.
        if (!initialized.load(std::memory_order_acquire)) {
            log().logError(kTag, "PelixTP is not initialized!");
            removePending(key, owner);
            return std::nullopt;
        }
        if (type > Request::kLastRequestType) {
            log().logError(kTag, "Unknown request type: %d", type);
            removePending(key, owner);
            return std::nullopt;
        }

        const char* cancelled = nullptr;
        const bool sent = sendBy(buildRequestMessage(request, id),
                                 Transmission::TransmissionType::Request, deadline, &cancelled);
        // A send that ended with time left and was not cancelled failed (a
        // write gave up, or there was no write callback); one that ended at
        // the deadline, waiting for the send lock or for room to write, timed
        // out.
        const bool writeFailed =
            !sent && cancelled == nullptr && std::chrono::steady_clock::now() < deadline;
        if (sent) {
            log().logInfo(kTag, "Request sent with ID: %d", key);
        }
        // Not sent whole by the deadline (or not at all): no answer can come.
        if (!sent || future.wait_until(deadline) != std::future_status::ready) {
            removePending(key, owner);
            // The answer (or a cancellation) may have come in between the
            // wait ending and the removal; it is then in the future.
            if (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
                if (cancelled != nullptr) {
                    log().logError(kTag, "Request cancelled: %s. Request ID: %d", cancelled, key);
                } else if (writeFailed) {
                    log().logError(kTag, "Request not sent: write failed. Request ID: %d", key);
                } else {
                    log().logError(kTag, "Request timed out! Request ID: %d", key);
                }
                return std::nullopt;
            }
        }
        Outcome outcome = future.get();
        if (outcome.cancelled != nullptr) {
            log().logError(kTag, "Request cancelled: %s. Request ID: %d", outcome.cancelled, key);
        }
        return outcome.response;
    } catch (const std::exception& e) {
        log().logError(kTag, "Failed to send request: %s", e.what());
    } catch (...) {
        log().logError(kTag, "Failed to send request: %s", "unknown exception");
    }
    if (owner != nullptr) {
        try {
            removePending(key, owner);
        } catch (...) {
            // Only a failing mutex gets here; the entry then stays behind.
        }
    }
    return std::nullopt;
}

void TransmissionPortListener::CancelRequests(const char* reason, bool forGood) {
    // The requests first: closing the gate wakes senders, and a call that
    // ends may carry out a teardown of its own, whose cancellation must not
    // reach these requests before this one.
    {
        std::lock_guard<std::mutex> lock(responseMutex);
        if (forGood) {
            refusedFor = reason;
        }
        // Only fulfils promises: each waiting call logs its own line.
        for (auto& entry : pendingResponses) {
            entry.second.promise->set_value(Outcome{std::nullopt, reason});
        }
        pendingResponses.clear();
    }
    // A request that enters the table from here on finds the gate closed, or
    // its write interrupted, or is ended by the teardown's own cancellation.
    sendMutex.close(reason, forGood);
}

void TransmissionPortListener::removePending(std::int32_t id, const void* owner) {
    std::lock_guard<std::mutex> lock(responseMutex);
    const auto it = pendingResponses.find(id);
    // A later request that drew the same id owns the entry now.
    if (it != pendingResponses.end() && it->second.promise.get() == owner) {
        pendingResponses.erase(it);
    }
}

bool TransmissionPortListener::isPendingConfigRequest(std::int32_t id) {
    std::lock_guard<std::mutex> lock(responseMutex);
    const auto it = pendingResponses.find(id);
    return it != pendingResponses.end() && it->second.keepsConfigBody;
}

void TransmissionPortListener::OnResponse(const Response::Response& response) {
    completePending(response);
}

bool TransmissionPortListener::completePending(const Response::Response& response) {
    const auto id = static_cast<std::int32_t>(response.header.requestId);
    std::lock_guard<std::mutex> lock(responseMutex);
    const auto it = pendingResponses.find(id);
    if (it == pendingResponses.end()) {
        log().logWarning(kTag, "Received response for unknown request ID: %d", id);
        return false;
    }
    // Only fulfils a promise; no application code runs under the lock.
    it->second.promise->set_value(Outcome{response, nullptr});
    pendingResponses.erase(it);
    responseCondition.notify_all();
    return true;
}

bool TransmissionPortListener::WaitForResponse(int ms) {
    std::unique_lock<std::mutex> lock(responseMutex);
    return responseCondition.wait_for(lock, std::chrono::milliseconds(ms),
                                      [this] { return !pendingResponses.empty(); });
}

// ---- Receive path ----

void TransmissionPortListener::onNewTransmission(Transmission::Transmission* transmission) {
    const Transmission::TransmissionRef hold(transmission);
    // A throw from below (an allocation, or application code reached through
    // the handler) must neither leak the slot nor end the reader.
    try {
        HandleTransmission(*transmission);
    } catch (const std::exception& e) {
        log().logError(kTag, "HandleTransmission: Exception while handling transmission: %s",
                       e.what());
    } catch (...) {
        log().logError(kTag, "HandleTransmission: Exception while handling transmission: %s",
                       "unknown exception");
    }
}

void TransmissionPortListener::HandleTransmission(const Transmission::Transmission& received) {
    received.ref();
    // decompress keeps or replaces the reference; hold whichever comes back.
    Transmission::Transmission* t =
        RLECompressor::decompress(const_cast<Transmission::Transmission*>(&received));
    const Transmission::TransmissionRef hold(t);
    if (t == nullptr) {
        log().logError(kTag, "HandleTransmission: Failed to decompress transmission");
        return;
    }
    const auto header = t->getHeader();
    if (!header) {
        log().logError(kTag, "HandleTransmission: Invalid transmission header");
        return;
    }
    if (header->compressed() && header->dataLength > 0) {
        // No slot for the expansion, or it would not fit a transmission.
        log().logError(kTag, "HandleTransmission: Failed to decompress transmission");
        return;
    }
    if (header->version != Transmission::kHostProtocolVersion) {
        log().logWarning(kTag,
                         "HandleTransmission: Dropping transmission with unsupported version %u "
                         "(Host = %u). Visit %s to update firmware.",
                         static_cast<unsigned>(header->version),
                         static_cast<unsigned>(Transmission::kHostProtocolVersion),
                         kFirmwareUpdateUrl);
        return;
    }

    handler.HandleTransmission(*t);

    const std::uint8_t* payload = t->getPayloadBytes();
    const std::size_t length = t->getTotalSize() - Transmission::kHeaderSize;
    switch (header->type) {
        case Transmission::TransmissionType::Event:
            dispatchEvent(payload, length);
            break;
        case Transmission::TransmissionType::Response:
            dispatchResponse(payload, length);
            break;
        case Transmission::TransmissionType::ModuleData:
            dispatchModuleData(payload, length);
            break;
        default:
            break;  // Request, Command, File and unknown types travel host to device only
    }
}

void TransmissionPortListener::dispatchEvent(const std::uint8_t* payload, std::size_t length) {
    if (length < Eventing::kEventHeaderSize) {
        return;
    }
    Eventing::Event event;
    event.header = Eventing::EventHeader::readFrom(payload);
    if (length > Eventing::kEventHeaderSize) {
        event.setExtraMessage(reinterpret_cast<const char*>(payload + Eventing::kEventHeaderSize),
                              static_cast<std::uint16_t>(length - Eventing::kEventHeaderSize));
    }
    handler.HandleEvent(event, receivePass);
}

void TransmissionPortListener::dispatchResponse(const std::uint8_t* payload, std::size_t length) {
    constexpr std::size_t kHead = sizeof(Response::ResponseHeader);
    if (length < kHead) {
        log().logError(kTag, "HandleTransmission: Invalid Response header");
        return;
    }
    Response::Response response{};
    std::memcpy(&response.header, payload, kHead);
    const std::uint8_t* data = payload + kHead;
    const std::size_t dataLength = length - kHead;
    const auto id = static_cast<std::int32_t>(response.header.requestId);
    // The map takes its key by reference: a copy, never the packed field.
    const std::uint32_t key = response.header.requestId;

    bool storedBody = false;
    if (response.header.type == static_cast<std::uint8_t>(Request::RequestType::ConfigFull)) {
        // Kept only for a configuration request still waiting for it that
        // will take it, so neither a device nor a plain SendRequest can fill
        // host memory with bodies nobody collects.
        if (dataLength > 0 && isPendingConfigRequest(id)) {
            std::lock_guard<std::mutex> lock(configDataMutex);
            configDataStore[key].assign(data, data + dataLength);
            storedBody = true;
        }
    } else {
        std::memcpy(response.data, data, std::min(dataLength, Response::kResponseDataSize));
    }

    if (!completePending(response) && storedBody) {
        // The request gave up between the check and now; nobody takes it.
        std::lock_guard<std::mutex> lock(configDataMutex);
        configDataStore.erase(key);
    }
}

void TransmissionPortListener::dispatchModuleData(const std::uint8_t* payload, std::size_t length) {
    constexpr std::size_t kHead = sizeof(ModuleData::ModuleDataHeader);
    if (length < kHead) {
        log().logError(kTag, "HandleTransmission: Invalid ModuleData header");
        return;
    }
    ModuleData::ModuleDataHeader head;
    std::memcpy(&head, payload, kHead);
    const std::size_t firstLength = head.firstLength;

    std::lock_guard<std::mutex> lock(moduleDataMutex);
    std::size_t at = kHead;
    std::size_t remaining = length - kHead;
    // A first record longer than what arrived is a broken payload: its bytes
    // are not read again as further records.
    if (remaining == 0 || remaining < firstLength) {
        return;
    }
    appendModuleRecord(head.moduleId, payload + at, firstLength);
    at += firstLength;
    remaining -= firstLength;
    while (remaining >= 4) {
        const std::uint16_t moduleId = readU16(payload + at);
        const std::size_t recordLength = readU16(payload + at + 2);
        if (remaining - 4 < recordLength) {
            break;
        }
        appendModuleRecord(moduleId, payload + at + 4, recordLength);
        at += 4 + recordLength;
        remaining -= 4 + recordLength;
    }
}

void TransmissionPortListener::appendModuleRecord(std::uint16_t moduleId, const std::uint8_t* bytes,
                                                  std::size_t length) {
    const auto own = moduleDataQueues.find(moduleId);
    if (own != moduleDataQueues.end() && own->second.records.size() >= kModuleRecordLimit) {
        dropOldestModuleRecord(own);  // leaves at least one, so the entry stays
    }
    // A record is at most 65535 bytes, so the list cannot run dry here.
    while (moduleDataBytes + length > kModuleBytesLimit && !moduleRecords.empty()) {
        dropOldestModuleRecord(moduleDataQueues.find(moduleRecords.front().moduleId));
    }
    ModuleQueue& queue = moduleDataQueues[moduleId];
    queue.records.push_back(moduleRecords.insert(
        moduleRecords.end(),
        QueuedModuleRecord{moduleId, std::vector<std::uint8_t>(bytes, bytes + length)}));
    moduleDataBytes += length;
}

void TransmissionPortListener::dropOldestModuleRecord(ModuleQueues::iterator queue) {
    ModuleQueue& q = queue->second;
    const ModuleRecordList::iterator oldest = q.records.front();
    moduleDataBytes -= oldest->bytes.size();
    moduleRecords.erase(oldest);
    q.records.pop_front();
    if (!q.dropping) {
        q.dropping = true;
        log().logWarning(kTag,
                         "Module data for id %u: over %zu records or %zu bytes queued, dropping "
                         "the oldest",
                         static_cast<unsigned>(queue->first), kModuleRecordLimit,
                         kModuleBytesLimit);
    }
    if (q.records.empty()) {
        moduleDataQueues.erase(queue);
    }
}

std::vector<std::uint8_t> TransmissionPortListener::takeModuleRecord(ModuleQueue& queue) {
    const ModuleRecordList::iterator oldest = queue.records.front();
    std::vector<std::uint8_t> record = std::move(oldest->bytes);
    moduleDataBytes -= record.size();
    moduleRecords.erase(oldest);
    queue.records.pop_front();
    return record;
}

bool TransmissionPortListener::TryPopModuleDataRaw(std::uint16_t moduleId, ModuleRecords& records) {
    std::lock_guard<std::mutex> lock(moduleDataMutex);
    const auto it = moduleDataQueues.find(moduleId);
    if (it == moduleDataQueues.end() || it->second.records.empty()) {
        return false;
    }
    records.clear();
    records.reserve(it->second.records.size());
    while (!it->second.records.empty()) {
        records.push_back(takeModuleRecord(it->second));
    }
    moduleDataQueues.erase(it);
    return true;
}

bool TransmissionPortListener::TryPopOneModuleDataRaw(std::uint16_t moduleId,
                                                      std::vector<std::uint8_t>& record) {
    std::lock_guard<std::mutex> lock(moduleDataMutex);
    const auto it = moduleDataQueues.find(moduleId);
    if (it == moduleDataQueues.end() || it->second.records.empty()) {
        return false;
    }
    record = takeModuleRecord(it->second);
    it->second.dropping = false;  // taken from: a later drop is a new episode
    if (it->second.records.empty()) {
        moduleDataQueues.erase(it);
    }
    return true;
}

std::size_t TransmissionPortListener::ModuleRecordCount(std::uint16_t moduleId) {
    std::lock_guard<std::mutex> lock(moduleDataMutex);
    const auto it = moduleDataQueues.find(moduleId);
    return it != moduleDataQueues.end() ? it->second.records.size() : 0;
}

bool TransmissionPortListener::GetConfigFullData(std::uint32_t requestId,
                                                 std::vector<std::uint8_t>& body) {
    std::lock_guard<std::mutex> lock(configDataMutex);
    const auto it = configDataStore.find(requestId);
    if (it == configDataStore.end()) {
        return false;
    }
    body = std::move(it->second);
    configDataStore.erase(it);
    return true;
}

}  // namespace pelix::internal
