/*
 * Builds and wraps protocol transmissions in pool slots, and reads or edits their header and
 * payload in place. Each factory first takes a slot from TransmissionPool with one holder, fills
 * it, and then wraps it in a heap Transmission. On failure it logs and returns null without
 * holding a slot. The header is only ever copied in and out with readFrom and writeTo, and every
 * payload read is bounded by payloadLength. The destructor hands the slot back through release.
 */
#include "protocol/Transmission.hpp"

#include "foundation/Logger.hpp"

namespace pelix::internal::Transmission {
namespace {

constexpr const char* kTag = "Transmission";

ConsoleLogger& log() {
    return ConsoleLogger::getInstance();
}

// Narrows a size for the %u log arguments, saturating at UINT32_MAX instead of dropping high bits.
unsigned clampToUnsigned(std::size_t n) {
    return n > UINT32_MAX ? UINT32_MAX : static_cast<unsigned>(n);
}

}  // namespace

Transmission* Transmission::build(TransmissionType type, const std::uint8_t* data, std::size_t len,
                                  std::uint16_t packetCount) {
    // Saturated before adding the header so that no size wraps; the pool
    // refuses (and logs) anything over one large slot.
    const std::size_t wanted = len > SIZE_MAX - kHeaderSize ? SIZE_MAX : len + kHeaderSize;
    // Any len above 4084 makes wanted exceed 4096, so acquire returns null; for example, len 4085
    // asks for 4097. On success acquire already sets size to wanted.
    TransmissionSlot* slot = TransmissionPool::instance().acquire(wanted);
    if (slot == nullptr) {
        log().logError(
            kTag, "build: pool acquire failed for %u bytes",
            len > UINT32_MAX - kHeaderSize ? UINT32_MAX : static_cast<unsigned>(len + kHeaderSize));
        return nullptr;
    }
    // The empty braces zero the three reserved bytes before the header is copied out.
    TransmissionHeader header{};
    header.type = type;
    header.dataLength = static_cast<std::uint32_t>(len);
    header.packetCount = packetCount;
    header.flags = 0;
    header.version = kHostProtocolVersion;
    header.writeTo(slot->data);
    // acquire does not clear the buffer, so a null data pointer is turned into zeros explicitly.
    if (len > 0) {
        if (data != nullptr) {
            std::memcpy(slot->data + kHeaderSize, data, len);
        } else {
            std::memset(slot->data + kHeaderSize, 0, len);
        }
    }
    slot->size = len + kHeaderSize;
    return new Transmission(slot);
}

Transmission* Transmission::createFromBuffer(const std::uint8_t* buf, std::size_t len) {
    // An exact match is required: a 20-byte buffer must declare dataLength 8. The length test runs
    // before readFrom, so a short buffer is never read, and nothing is acquired on refusal.
    if (buf == nullptr || len < kHeaderSize ||
        TransmissionHeader::readFrom(buf).dataLength != len - kHeaderSize) {
        log().logError(kTag, "createFromBuffer: invalid input");
        return nullptr;
    }
    TransmissionSlot* slot = TransmissionPool::instance().acquire(len);
    if (slot == nullptr) {
        log().logError(kTag, "createFromBuffer: pool acquire failed (%u bytes)",
                       clampToUnsigned(len));
        return nullptr;
    }
    std::memcpy(slot->data, buf, len);
    slot->size = len;
    // Offset 8 is the version byte in the packed layout (type 1, dataLength 4, packetCount 2,
    // flags 1), so the copy is restamped with this host's version whatever the sender wrote.
    slot->data[8] = kHostProtocolVersion;
    return new Transmission(slot);
}

// An empty vector gives null without a log; otherwise the bytes are copied into a slot, as in the
// rvalue overload.
Transmission* Transmission::create(const std::vector<std::uint8_t>& bytes) {
    return bytes.empty() ? nullptr : createFromBuffer(bytes.data(), bytes.size());
}

Transmission* Transmission::create(std::vector<std::uint8_t>&& bytes) {
    return bytes.empty() ? nullptr : createFromBuffer(bytes.data(), bytes.size());
}

// Calls neither acquire nor retain: the slot's existing count becomes this object's holder, and
// the destructor releases it.
Transmission* Transmission::adoptSlot(TransmissionSlot* slot) {
    return slot == nullptr ? nullptr : new Transmission(slot);
}

// Reached only through the unref that drops the last reference; release then takes one holder off
// the slot.
Transmission::~Transmission() {
    log().logVerbose(kTag, "Destructor called, releasing slot");
    if (slot_ != nullptr) {
        log().logVerbose(kTag, "Releasing slot back to pool");
        TransmissionPool::instance().release(slot_);
        slot_ = nullptr;
    }
}

// Null data, zero length or a slot without a header is ignored silently; otherwise the bytes go
// after those already held.
void Transmission::appendPayload(const std::uint8_t* data, std::size_t len) {
    if (data == nullptr || len == 0 || !hasHeader()) {
        return;
    }
    const std::size_t held = slot_->size - kHeaderSize;
    const std::size_t declared = TransmissionHeader::readFrom(slot_->data).dataLength;
    const std::size_t room = slot_->capacity - kHeaderSize;
    // Each bound is written as a difference, so no sum can wrap. With declared 100, held 60 and
    // len 50, the append is refused because 50 > 40. The payload grows only up to both the
    // declared length and the slot's room.
    if (held > declared || len > declared - held || held > room || len > room - held) {
        log().logError(kTag, "appendPayload overflow (curr=%u, add=%u, decl=%u)",
                       clampToUnsigned(held), clampToUnsigned(len), clampToUnsigned(declared));
        return;
    }
    std::memcpy(slot_->data + kHeaderSize + held, data, len);
    slot_->size = kHeaderSize + held + len;
}

// Edits a copy of the header and writes it back; does nothing without a header.
void Transmission::setPacketCount(std::uint16_t packetCount) {
    if (auto header = getHeader()) {
        header->packetCount = packetCount;
        header->writeTo(slot_->data);
    }
}

std::optional<TransmissionHeader> Transmission::getHeader() const {
    if (!hasHeader()) {
        return std::nullopt;
    }
    return TransmissionHeader::readFrom(slot_->data);
}

bool Transmission::setHeader(const TransmissionHeader& header) {
    if (!hasHeader()) {
        return false;
    }
    header.writeTo(slot_->data);
    return true;
}

// Counts only payload bytes that are both declared and held, so a partly appended transmission
// reports less than 12 + dataLength.
std::uint32_t Transmission::getTotalSize() const {
    return hasHeader() ? static_cast<std::uint32_t>(kHeaderSize + payloadLength()) : 0;
}

std::size_t Transmission::payloadLength() const {
    const std::size_t declared = TransmissionHeader::readFrom(slot_->data).dataLength;
    // Capping at capacity keeps a size set past the buffer from counting. For example, dataLength
    // 500 with size 112 gives a payload of 100.
    const std::size_t held = std::min(slot_->size, slot_->capacity) - kHeaderSize;
    return std::min(declared, held);
}

}  // namespace pelix::internal::Transmission
