#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/Logger.hpp"
#include "protocol/ByteBlocks.hpp"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "wire records are copied to and from buffers as they stand in memory");

namespace pelix::internal {

// Serial packet header: u16 id (index within the transmission), u8
// bodyLength, u8 reserved (sent as 0, never read).
struct __attribute__((packed)) PacketHeader {
    using IdType = std::uint16_t;
    // Sizes of the packet record and of the framer's work areas for this form.
    static constexpr std::size_t kBodySize = 249;
    static constexpr std::size_t kFrameBufferSize = 256;
    static constexpr std::size_t kRawSendSize = 256;
    static constexpr std::size_t kEncodedSendSize = 256;

    std::uint16_t id;
    std::uint8_t bodyLength;
    std::uint8_t reserved;

    static constexpr std::size_t baseSize() { return 4; }
};
static_assert(sizeof(PacketHeader) == 4);

// CAN packet header: u8 id, u8 bodyLength. Its 5-byte body cannot carry a
// transmission header, so this form can neither send nor receive one; it is
// kept so both forms share one code path.
struct __attribute__((packed)) PacketCANHeader {
    using IdType = std::uint8_t;
    static constexpr std::size_t kBodySize = 5;
    static constexpr std::size_t kFrameBufferSize = 10;
    static constexpr std::size_t kRawSendSize = 7;
    static constexpr std::size_t kEncodedSendSize = 10;

    std::uint8_t id;
    std::uint8_t bodyLength;

    static constexpr std::size_t baseSize() { return 2; }
};
static_assert(sizeof(PacketCANHeader) == 2);

// One packet: the header and a fixed body area. On the wire a packet is the
// header followed by exactly bodyLength body bytes.
template <typename Header>
struct __attribute__((packed)) TPacket {
    using HeaderType = Header;

    Header header;
    std::uint8_t body[Header::kBodySize];

    static constexpr std::size_t maxPacketSize() { return sizeof(TPacket); }
    static constexpr std::size_t bodyCapacity() { return Header::kBodySize; }

    // Writes the header and the first bodyLength body bytes (never more than
    // the body area holds) to `out`, which has room for maxPacketSize bytes.
    static void toBuffer(const TPacket& packet, std::uint8_t* out, std::size_t& outLen) {
        const std::size_t n = std::min<std::size_t>(packet.header.bodyLength, Header::kBodySize);
        std::memcpy(out, &packet.header, sizeof(Header));
        // Runs for every packet sent; see ByteBlocks.hpp for why not memcpy.
        // Its wide moves are no use for the few bytes of the CAN form.
        if constexpr (Header::kBodySize >= 16) {
            blocks::copy(out + sizeof(Header), packet.body, n);
        } else {
            std::memcpy(out + sizeof(Header), packet.body, n);
        }
        outLen = sizeof(Header) + n;
    }

    // Parses a decoded packet. A failed check logs its line; the record then
    // holds only the bytes that were present (the rest zero).
    static TPacket fromBuffer(const std::uint8_t* buf, std::size_t len) {
        TPacket packet;
        parse(buf, len, packet);
        return packet;
    }

    // fromBuffer that also tells whether every check passed; the framer
    // delivers only packets for which it answers true.
    static bool parse(const std::uint8_t* buf, std::size_t len, TPacket& out) {
        static constexpr const char* kTag = "Packet";
        auto& log = ConsoleLogger::getInstance();
        std::memset(&out, 0, sizeof out);
        if (buf == nullptr) {
            len = 0;
        }
        bool valid = true;
        if (len < sizeof(Header)) {
            log.logError(kTag, "Buffer is too small to contain packet header");
            valid = false;
        }
        if (len > 0) {
            std::memcpy(&out.header, buf, std::min(len, sizeof(Header)));
        }
        const std::size_t bodyLength = out.header.bodyLength;
        if (bodyLength > Header::kBodySize) {
            log.logError(kTag, "Packet body is too large: %u > %zu",
                         static_cast<unsigned>(bodyLength), Header::kBodySize);
            valid = false;
        }
        const std::size_t present = len > sizeof(Header) ? len - sizeof(Header) : 0;
        if (present < bodyLength) {
            log.logError(kTag, "Buffer is too small to contain packet body");
            valid = false;
        }
        const std::size_t n = std::min({bodyLength, present, Header::kBodySize});
        if (n > 0) {
            std::memcpy(out.body, buf + sizeof(Header), n);
        }
        return valid;
    }

    // Checks a packet decoded in place from `len` bytes, with the same log
    // lines as parse; true when it may be delivered. Reads only the bytes
    // that were decoded.
    static bool check(const TPacket& packet, std::size_t len) {
        static constexpr const char* kTag = "Packet";
        auto& log = ConsoleLogger::getInstance();
        if (len < sizeof(Header)) {
            log.logError(kTag, "Buffer is too small to contain packet header");
            return false;
        }
        const std::size_t bodyLength = packet.header.bodyLength;
        bool valid = true;
        if (bodyLength > Header::kBodySize) {
            log.logError(kTag, "Packet body is too large: %u > %zu",
                         static_cast<unsigned>(bodyLength), Header::kBodySize);
            valid = false;
        }
        if (len - sizeof(Header) < bodyLength) {
            log.logError(kTag, "Buffer is too small to contain packet body");
            valid = false;
        }
        return valid;
    }
};
static_assert(sizeof(TPacket<PacketHeader>) == 253);
static_assert(sizeof(TPacket<PacketCANHeader>) == 7);

}  // namespace pelix::internal
