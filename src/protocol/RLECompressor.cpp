/*
 * Converts transmission payloads to and from a byte-oriented run-length encoding. compress and
 * decompress read a transmission's payload and run compressToBuffer or decompressToBuffer into a
 * 4096-byte stack buffer. They then re-wrap the result through replacePayload in a fresh pool
 * slot, with the compressed flag flipped in a copy of the header. compress first asks
 * shouldCompress, a cheap sample, so payloads with few repeats skip the encoder, and it keeps t
 * when the encoding is not shorter. Nothing is kept between calls.
 */
#include "protocol/RLECompressor.hpp"

#include <cstring>

#include "foundation/Logger.hpp"
#include "protocol/ByteBlocks.hpp"

namespace pelix::internal {
namespace {

constexpr const char* kTag = "RLECompressor";
// Both markers open tokens, so neither value can go out as a bare byte; a lone 0xFE or 0xFF is
// sent as a one-byte literal, three bytes in all.
constexpr std::uint8_t kRun = 0xFF;
constexpr std::uint8_t kLiteral = 0xFE;
// Shortest run that gets its own token; the count byte stores the run minus this, so a run of 10
// is written with c = 6.
constexpr std::size_t kMinRun = 4;
// Encoder caps: runs of up to 130 give c up to 126, and literals of up to 125 bytes give c up to
// 124; longer stretches split into several tokens.
constexpr std::size_t kMaxRun = 130;
constexpr std::size_t kMaxLiteral = 125;

using Transmission::kHeaderSize;
using Transmission::TransmissionHeader;
using Transmission::TransmissionPool;

// Re-wraps `payload` under t's header (reserved bytes and packet count kept)
// in a fresh slot; drops t's reference on success.
Transmission::Transmission* replacePayload(Transmission::Transmission* t, TransmissionHeader header,
                                           const std::uint8_t* payload, std::size_t len) {
    Transmission::TransmissionSlot* slot = TransmissionPool::instance().acquire(len + kHeaderSize);
    if (slot == nullptr) {
        return nullptr;
    }
    header.dataLength = static_cast<std::uint32_t>(len);
    header.writeTo(slot->data);
    std::memcpy(slot->data + kHeaderSize, payload, len);
    Transmission::Transmission* replacement = Transmission::Transmission::adoptSlot(slot);
    // t is released only after the new transmission is built, so a failed acquire returns before
    // this and the caller keeps t.
    t->unref();
    return replacement;
}

}  // namespace

bool RLECompressor::shouldCompress(const std::uint8_t* data, std::size_t len) {
    if (data == nullptr || len < 32) {
        return false;
    }
    std::size_t samples = 0;
    std::size_t equal = 0;
    // Samples pairs at offsets 0, 8, 16 and so on, at most 64 of them, so only the first 512 bytes
    // count. For 32 bytes that is 4 samples, and two equal pairs are needed because 4 * 1 is not
    // more than 4.
    for (std::size_t offset = 0; offset + 1 < len && samples < 64; offset += 8) {
        ++samples;
        equal += data[offset] == data[offset + 1] ? 1 : 0;
    }
    return 4 * equal > samples;
}

std::size_t RLECompressor::compressToBuffer(const std::uint8_t* in, std::size_t len,
                                            std::uint8_t* out, std::size_t outCap) {
    std::size_t p = 0;
    std::size_t written = 0;
    while (p < len) {
        std::size_t run = 1;
        while (p + run < len && run < kMaxRun && in[p + run] == in[p]) {
            ++run;
        }
        if (run >= kMinRun) {
            // A run token is three bytes: ten 0x20 bytes become FF 06 20. Any token that would
            // pass outCap makes the whole call return 0.
            if (written + 3 > outCap) {
                return 0;
            }
            out[written++] = kRun;
            out[written++] = static_cast<std::uint8_t>(run - kMinRun);
            out[written++] = in[p];
            p += run;
            continue;
        }

        // Runs of two or three stay inside the literal; it ends before a run of
        // four that lies wholly within the input.
        std::size_t literal = 1;
        for (std::size_t j = p + 1; j < len && literal < kMaxLiteral; ++j) {
            if (j + 4 <= len && in[j] == in[j + 1] && in[j] == in[j + 2] && in[j] == in[j + 3]) {
                break;
            }
            ++literal;
        }
        // A single byte below 0xFE is copied as is; anything longer, or a lone marker byte, gets
        // the two-byte prefix, so 01 02 03 become FE 02 01 02 03.
        if (literal == 1 && in[p] < kLiteral) {
            if (written + 1 > outCap) {
                return 0;
            }
            out[written++] = in[p];
        } else {
            if (written + literal + 2 > outCap) {
                return 0;
            }
            out[written++] = kLiteral;
            out[written++] = static_cast<std::uint8_t>(literal - 1);
            std::memcpy(out + written, in + p, literal);
            written += literal;
        }
        p += literal;
    }
    return written;
}

// One token at a time: a run is one fill, a literal one block copy, each cut
// once to the room left; a token that does not fit ends the expansion with
// what fitted of it, as a byte-wise expansion would.
std::size_t RLECompressor::decompressToBuffer(const std::uint8_t* in, std::size_t len,
                                              std::uint8_t* out, std::size_t outCap) {
    std::size_t a = 0;
    std::size_t written = 0;
    while (a < len) {
        const std::uint8_t b = in[a];
        const std::size_t room = outCap - written;
        // A marker without enough bytes after it to form its token falls through to the plain-byte
        // branch and is copied as itself.
        if (b == kRun && a + 2 < len) {
            // The count is taken modulo 256: c = 252 stands for no bytes.
            const std::size_t count = static_cast<std::uint8_t>(in[a + 1] + kMinRun);
            const std::size_t n = count < room ? count : room;
            blocks::fill(out + written, in[a + 2], n);
            written += n;
            if (n < count) {
                return written;
            }
            a += 3;
        } else if (b == kLiteral && a + 1 < len) {
            // c = 255 wraps to zero bytes; the count is then cut to the bytes actually left, and
            // follow cannot underflow because a + 1 < len.
            std::size_t count = static_cast<std::uint8_t>(in[a + 1] + 1);
            const std::size_t follow = len - (a + 2);
            if (count > follow) {
                count = follow;
            }
            const std::size_t n = count < room ? count : room;
            blocks::copy(out + written, in + a + 2, n);
            written += n;
            if (n < count) {
                return written;
            }
            a += 2 + count;
        } else {
            if (room == 0) {
                return written;
            }
            out[written++] = b;
            ++a;
        }
    }
    return written;
}

Transmission::Transmission* RLECompressor::compress(Transmission::Transmission* t) {
    if (t == nullptr) {
        return nullptr;
    }
    const auto header = t->getHeader();
    if (!header || header->dataLength == 0 || header->compressed()) {
        return t;
    }
    const std::uint8_t* payload = t->getPayloadBytes();
    const std::size_t len = t->getTotalSize() - kHeaderSize;
    if (!shouldCompress(payload, len)) {
        return t;
    }
    constexpr std::size_t OUT_CAP = 4096;
    std::uint8_t work[OUT_CAP];
    const std::size_t encoded = compressToBuffer(payload, len, work, OUT_CAP);
    // 0 covers both an encoding that did not fit in 4096 bytes and an empty input; an encoding no
    // shorter than the payload is not worth a new slot.
    if (encoded == 0 || encoded >= len) {
        return t;
    }
    TransmissionHeader compressed = *header;
    compressed.setCompressed(true);
    Transmission::Transmission* replacement = replacePayload(t, compressed, work, encoded);
    if (replacement == nullptr) {
        ConsoleLogger::getInstance().logWarning(kTag, "No pool slot, skipping compression");
        return t;
    }
    return replacement;
}

Transmission::Transmission* RLECompressor::decompress(Transmission::Transmission* t) {
    if (t == nullptr) {
        return nullptr;
    }
    const auto header = t->getHeader();
    if (!header || header->dataLength == 0 || !header->compressed()) {
        return t;
    }
    constexpr std::size_t OUT_CAP = 4096;
    std::uint8_t work[OUT_CAP];
    // Expansion stops at 4096 bytes; whatever was written becomes the new payload, with dataLength
    // set to it by replacePayload.
    const std::size_t decoded =
        decompressToBuffer(t->getPayloadBytes(), t->getTotalSize() - kHeaderSize, work, OUT_CAP);
    TransmissionHeader expanded = *header;
    expanded.setCompressed(false);
    Transmission::Transmission* replacement = replacePayload(t, expanded, work, decoded);
    if (replacement == nullptr) {
        ConsoleLogger::getInstance().logError(kTag, "No pool slot for decompress");
        return t;
    }
    return replacement;
}

}  // namespace pelix::internal
