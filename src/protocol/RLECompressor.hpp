#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/Transmission.hpp"

namespace pelix::internal {

// Run-length coding of transmission payloads. Tokens: run {0xFF, c, v} for
// c + 4 copies of v; literal {0xFE, c, c + 1 bytes}; any byte below 0xFE
// stands for itself. Stateless: safe on any thread (compress runs on the
// sending thread, decompress on the receive thread).
class RLECompressor {
  public:
    // Whether more than a quarter of up to 64 sampled byte pairs are equal;
    // never for fewer than 32 bytes.
    static bool shouldCompress(const std::uint8_t* data, std::size_t len);

    // Encodes len bytes into at most outCap bytes and returns the encoded
    // length, or 0 when the encoding did not fit (a non-empty input always
    // encodes to at least one byte, so 0 means "incomplete").
    static std::size_t compressToBuffer(const std::uint8_t* in, std::size_t len, std::uint8_t* out,
                                        std::size_t outCap);

    // Expands the tokens, writing at most outCap bytes; returns the bytes
    // written. Malformed input expands as far as it goes; an expansion that
    // would pass outCap stops there.
    static std::size_t decompressToBuffer(const std::uint8_t* in, std::size_t len,
                                          std::uint8_t* out, std::size_t outCap);

    // Both take one reference to t. They return t itself (the reference stays
    // with the caller) or a new transmission, in which case t's reference has
    // been dropped and the caller holds the new one. Null gives null.
    //
    // compress replaces t only by a complete encoding strictly shorter than
    // the payload.
    static Transmission::Transmission* compress(Transmission::Transmission* t);
    // decompress hands t back still compressed when the expansion does not fit
    // a transmission (over 4084 bytes) or no slot is free; the receiver must
    // then drop it.
    static Transmission::Transmission* decompress(Transmission::Transmission* t);
};

}  // namespace pelix::internal
