#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "protocol/RefCounted.hpp"
#include "protocol/TransmissionPool.hpp"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "wire records are copied to and from buffers as they stand in memory");

namespace pelix::internal::Transmission {

enum class TransmissionType : std::uint8_t {
    Request = 0,     // host to device
    Response = 1,    // device to host
    Event = 2,       // device to host
    Command = 3,     // host to device
    File = 4,        // host to device
    ModuleData = 5,  // device to host
};

constexpr std::uint8_t kHostProtocolVersion = 4;
constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kMaxTransmissionSize = TransmissionPool::kLargeSlotSize;
constexpr std::size_t kMaxPayloadSize = kMaxTransmissionSize - kHeaderSize;  // 4084
constexpr std::uint8_t kFlagCompressed = 0x80;

// The first 12 bytes of every transmission. Read and written by copy only
// (readFrom / writeTo), never by pointing into a buffer.
struct __attribute__((packed)) TransmissionHeader {
    TransmissionType type;
    std::uint32_t dataLength;  // payload bytes after the header (compressed length if so)
    std::uint16_t packetCount;
    std::uint8_t flags;  // bit 7: payload is RLE-encoded
    std::uint8_t version;
    std::uint8_t reserved[3];

    bool compressed() const { return (flags & kFlagCompressed) != 0; }
    void setCompressed(bool on) {
        flags =
            static_cast<std::uint8_t>(on ? (flags | kFlagCompressed) : (flags & ~kFlagCompressed));
    }

    static TransmissionHeader readFrom(const std::uint8_t* bytes) {
        TransmissionHeader header;
        std::memcpy(&header, bytes, sizeof header);
        return header;
    }
    void writeTo(std::uint8_t* bytes) const { std::memcpy(bytes, this, sizeof *this); }
};
static_assert(sizeof(TransmissionHeader) == kHeaderSize);
static_assert(std::is_trivially_copyable_v<TransmissionHeader>);

// One protocol message in a pool slot: the header, then the payload. Made on
// the heap by the factories with one reference and destroyed by the unref
// that drops the last one, which gives the slot back to the pool. A
// transmission may be released on any thread; its bytes are touched only by
// whoever holds it.
//
// The accessors never look past the bytes the slot holds: the payload they
// see is the smaller of the header's dataLength and what the slot holds.
class Transmission : public RefCounted {
  public:
    // A transmission of len payload bytes (copied from data, or zeros when data
    // is null) with a fresh header (flags 0, version 4, reserved bytes 0).
    // Null when len exceeds 4084 or no slot is free.
    static Transmission* build(TransmissionType type, const std::uint8_t* data, std::size_t len,
                               std::uint16_t packetCount);
    // Wraps a complete transmission (header and payload) held in a buffer.
    // Refused unless the header's dataLength is exactly len - 12.
    static Transmission* createFromBuffer(const std::uint8_t* buf, std::size_t len);
    static Transmission* create(const std::vector<std::uint8_t>& bytes);
    static Transmission* create(std::vector<std::uint8_t>&& bytes);
    // Takes over a slot as it stands, with the holder reference it carries.
    static Transmission* adoptSlot(TransmissionSlot* slot);

    explicit Transmission(TransmissionSlot* slot) : slot_(slot) {}

    void appendPayload(const std::uint8_t* data, std::size_t len);
    void setPacketCount(std::uint16_t packetCount);

    // A copy of the header, or nothing when the slot holds fewer than 12 bytes.
    std::optional<TransmissionHeader> getHeader() const;
    // Writes the header back; false when there is no header.
    bool setHeader(const TransmissionHeader& header);

    const std::uint8_t* getBuffer() const { return slot_ ? slot_->data : nullptr; }
    std::uint8_t* getBufferMutable() { return slot_ ? slot_->data : nullptr; }
    // Header plus payload, 0 without a header.
    std::uint32_t getTotalSize() const;
    const std::uint8_t* getPayloadBytes() const {
        return hasHeader() ? slot_->data + kHeaderSize : nullptr;
    }
    std::uint8_t* getPayloadBytesMutable() {
        return hasHeader() ? slot_->data + kHeaderSize : nullptr;
    }

    // The payload's leading record T, copied out, when the payload holds it.
    template <typename T>
    std::optional<T> getPayload() const {
        static_assert(std::is_trivially_copyable_v<T>);
        if (!hasHeader() || payloadLength() < sizeof(T)) {
            return std::nullopt;
        }
        T record;
        std::memcpy(&record, slot_->data + kHeaderSize, sizeof(T));
        return record;
    }

    // The bytes after the record T, when there is at least one.
    template <typename T>
    const std::uint8_t* getVariableData() const {
        return getVariableDataSize<T>() > 0 ? slot_->data + kHeaderSize + sizeof(T) : nullptr;
    }

    template <typename T>
    std::size_t getVariableDataSize() const {
        const std::size_t n = hasHeader() ? payloadLength() : 0;
        return n > sizeof(T) ? n - sizeof(T) : 0;
    }

  protected:
    ~Transmission() override;

  private:
    bool hasHeader() const { return slot_ != nullptr && slot_->size >= kHeaderSize; }
    // The payload bytes both declared and held; call only with a header.
    std::size_t payloadLength() const;

    TransmissionSlot* slot_;
};

// Holds one reference and drops it at scope exit, so no early return or
// exception leaks a pool slot.
struct Unref {
    void operator()(Transmission* t) const {
        if (t != nullptr) {
            t->unref();
        }
    }
};
using TransmissionRef = std::unique_ptr<Transmission, Unref>;

}  // namespace pelix::internal::Transmission
