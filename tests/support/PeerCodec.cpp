/*
 * Encodes and decodes the peer side of the wire format. A transmission is a 12-byte header (type,
 * 32-bit body size, 16-bit packet count, flag byte, version, three zero bytes) plus a body that
 * may be run-length coded. encodeTransmission splits it into packets of at most 249 bytes behind a
 * 4-byte packet header (16-bit index, length byte, zero), COBS-frames each packet and ends it with
 * a zero. TransmissionDecoder::packet reverses one framed packet at a time and keeps the partial
 * transmission in rx_ until its last packet arrives. The remaining helpers build request,
 * response, event, handshake and module-data payloads in that layout.
 */
#include "support/PeerCodec.hpp"

#include <algorithm>

#include "support/PlainCodecs.hpp"

namespace pelix::test {
namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kPacketBody = 249;  // the host's packet size 253 less the 4-byte header
constexpr std::uint8_t kCompressedFlag = 0x80;

void putU16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void putU32(Bytes& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>((v >> shift) & 0xFF));
    }
}

// Little-endian reads; the caller guarantees the bytes are in range.
std::uint16_t getU16(const Bytes& in, std::size_t at) {
    return static_cast<std::uint16_t>(in[at] | (in[at + 1] << 8));
}

std::uint32_t getU32(const Bytes& in, std::size_t at) {
    return static_cast<std::uint32_t>(in[at]) | (static_cast<std::uint32_t>(in[at + 1]) << 8) |
           (static_cast<std::uint32_t>(in[at + 2]) << 16) |
           (static_cast<std::uint32_t>(in[at + 3]) << 24);
}

// The plain COBS forms, on whole vectors.
Bytes cobsEncode(const Bytes& in) {
    // COBS adds at most one byte per 254 plus one, so a full 253-byte packet needs 254.
    Bytes out(in.size() + in.size() / 254 + 1);
    out.resize(plainCobsEncode(in.data(), in.size(), out.data()));
    return out;
}

// False for a malformed frame, and for one that holds no bytes at all (no
// packet is that short).
bool cobsDecode(const Bytes& in, Bytes& out) {
    out.resize(in.size());
    out.resize(plainCobsDecode(in.data(), in.size(), out.data()));
    return !out.empty();
}

// 0xFF n b expands to n+4 copies of b, 0xFE n copies the next n+1 bytes literally, and any other
// byte stands for itself; for example FF 00 41 gives four 0x41. False when a marker's operands are
// cut off.
bool rleDecode(const Bytes& in, Bytes& out) {
    out.clear();
    std::size_t i = 0;
    while (i < in.size()) {
        const std::uint8_t b = in[i];
        if (b == 0xFF) {
            if (i + 2 >= in.size()) {
                return false;
            }
            out.insert(out.end(), std::size_t{in[i + 1]} + 4, in[i + 2]);
            i += 3;
        } else if (b == 0xFE) {
            if (i + 1 >= in.size()) {
                return false;
            }
            const std::size_t n = std::size_t{in[i + 1]} + 1;
            if (i + 2 + n > in.size()) {
                return false;
            }
            out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(i + 2),
                       in.begin() + static_cast<std::ptrdiff_t>(i + 2 + n));
            i += 2 + n;
        } else {
            out.push_back(b);
            ++i;
        }
    }
    return true;
}

}  // namespace

std::optional<HostMessage> TransmissionDecoder::packet(int& errors) {
    Bytes raw;
    // The length byte must match the body: a 253-byte packet must declare 249.
    if (!cobsDecode(frame_, raw) || raw.size() < 4 || raw.size() != 4u + raw[2]) {
        ++errors;
        reset();
        return std::nullopt;
    }
    const std::uint16_t id = getU16(raw, 0);
    // Index 0 opens a transmission, so it must carry the whole 12-byte header.
    if (id == 0) {
        if (collecting_) {
            ++errors;  // the previous transmission lost its end
        }
        if (raw.size() < 4 + kHeaderSize) {
            ++errors;
            reset();
            return std::nullopt;
        }
        rx_.assign(raw.begin() + 4, raw.end());
        // The packet count sits at header bytes 5 and 6.
        expected_ = getU16(rx_, 5);
        next_ = 1;
        collecting_ = true;
    } else {
        if (!collecting_ || id != next_) {
            ++errors;  // out of order, or packets of two transmissions mixed
            reset();
            return std::nullopt;
        }
        rx_.insert(rx_.end(), raw.begin() + 4, raw.end());
        ++next_;
    }
    // A header declaring 0 or 1 packets completes with its first packet, because next_ is already
    // 1.
    if (next_ < expected_) {
        return std::nullopt;
    }
    HostMessage message;
    message.type = static_cast<TransmissionType>(rx_[0]);
    message.compressed = (rx_[7] & kCompressedFlag) != 0;
    message.version = rx_[8];
    const std::uint32_t declared = getU32(rx_, 1);
    Bytes payload(rx_.begin() + kHeaderSize, rx_.end());
    // The state is cleared before the size check, so a rejected transmission leaves nothing behind
    // for the next one.
    reset();
    // The declared size covers the body as sent, so it is checked before any expansion.
    if (payload.size() != declared) {
        ++errors;
        return std::nullopt;
    }
    if (message.compressed) {
        if (!rleDecode(payload, message.payload)) {
            ++errors;
            return std::nullopt;
        }
    } else {
        message.payload = std::move(payload);
    }
    return message;
}

void TransmissionDecoder::reset() {
    rx_.clear();
    collecting_ = false;
    expected_ = 0;
    next_ = 0;
}

Bytes encodeTransmission(TransmissionType type, const Bytes& payload, const FrameOptions& options) {
    const Bytes body = options.compress ? rleEncode(payload) : payload;
    Bytes full;
    full.push_back(static_cast<std::uint8_t>(type));
    putU32(full, static_cast<std::uint32_t>(body.size()));
    const std::size_t total = kHeaderSize + body.size();
    // Rounds up: a 300-byte plain payload makes 312 bytes, which is two packets of 249 and 63.
    const std::size_t packets = (total + kPacketBody - 1) / kPacketBody;
    putU16(full, static_cast<std::uint16_t>(packets));
    full.push_back(options.compress ? kCompressedFlag : 0);
    full.push_back(options.version);
    full.insert(full.end(), 3, 0);
    full.insert(full.end(), body.begin(), body.end());

    Bytes out;
    for (std::size_t i = 0; i < packets; ++i) {
        const std::size_t from = i * kPacketBody;
        const std::size_t n = std::min(kPacketBody, full.size() - from);
        Bytes packet;
        putU16(packet, static_cast<std::uint16_t>(i));
        packet.push_back(static_cast<std::uint8_t>(n));
        packet.push_back(0);
        packet.insert(packet.end(), full.begin() + static_cast<std::ptrdiff_t>(from),
                      full.begin() + static_cast<std::ptrdiff_t>(from + n));
        const Bytes frame = cobsEncode(packet);
        out.insert(out.end(), frame.begin(), frame.end());
        out.push_back(0);
    }
    return out;
}

// A fresh decoder per call means a transmission left incomplete at the end of bytes yields no
// message. Failures are added to *errors, not stored over it.
std::vector<HostMessage> decodeHostBytes(const Bytes& bytes, int* errors) {
    TransmissionDecoder decoder;
    int failures = 0;
    std::vector<HostMessage> out;
    decoder.feed(bytes, failures, [&](HostMessage m) { out.push_back(std::move(m)); });
    if (errors != nullptr) {
        *errors += failures;
    }
    return out;
}

// The request layout is a type byte, a 32-bit id, then data; anything shorter than 5 bytes is not
// a request.
std::optional<HostRequest> asRequest(const HostMessage& message) {
    if (message.type != TransmissionType::Request || message.payload.size() < 5) {
        return std::nullopt;
    }
    return HostRequest{static_cast<RequestType>(message.payload[0]), getU32(message.payload, 1),
                       Bytes(message.payload.begin() + 5, message.payload.end())};
}

Bytes rleEncode(const Bytes& data) {
    Bytes out;
    std::size_t i = 0;
    while (i < data.size()) {
        std::size_t run = 1;
        // The count byte is taken modulo 256 on expansion; 130 is what the
        // host's own compressor writes at most.
        while (i + run < data.size() && data[i + run] == data[i] && run < 130) {
            ++run;
        }
        // Runs of 4 or more become FF (run-4) byte, so 130 sevens become FF 7E 07. Shorter runs go
        // out byte by byte, and bytes FE or FF are escaped as FE 00 b so they are not read as
        // markers.
        if (run >= 4) {
            out.push_back(0xFF);
            out.push_back(static_cast<std::uint8_t>(run - 4));
            out.push_back(data[i]);
            i += run;
        } else if (data[i] >= 0xFE) {
            out.push_back(0xFE);
            out.push_back(0);
            out.push_back(data[i++]);
        } else {
            out.push_back(data[i++]);
        }
    }
    return out;
}

// The data is padded with zeros or cut to exactly 18 bytes, so the extra text always starts 22
// bytes in.
Bytes eventPayload(std::uint32_t type, const Bytes& data, const Bytes& extra) {
    Bytes out;
    putU32(out, type);
    Bytes head = data;
    head.resize(18, 0);
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

Bytes responsePayload(std::uint8_t type, std::uint32_t id, const Bytes& data) {
    Bytes out{type};
    putU32(out, id);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// 55 bytes in all: status at 0, device id (cut to 24 bytes) at 28, and the version at 52 to 54.
// Everything else stays zero.
Bytes handshakeData(const HandshakeReply& reply) {
    Bytes out(55, 0);
    out[0] = static_cast<std::uint8_t>(reply.status);
    std::copy_n(reply.deviceId.begin(), std::min<std::size_t>(reply.deviceId.size(), 24),
                out.begin() + 28);
    out[52] = reply.major;
    out[53] = reply.minor;
    out[54] = reply.patch;
    return out;
}

// Each record is a 16-bit id, a 16-bit length and its bytes, after one leading zero byte. An empty
// list gives that byte followed by four zeros.
Bytes moduleDataPayload(const std::vector<std::pair<std::uint16_t, Bytes>>& records) {
    Bytes out{0};
    if (records.empty()) {
        out.insert(out.end(), 4, 0);
        return out;
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& [id, bytes] = records[i];
        putU16(out, id);
        putU16(out, static_cast<std::uint16_t>(bytes.size()));
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

}  // namespace pelix::test
