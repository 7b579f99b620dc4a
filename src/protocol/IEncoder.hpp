#pragma once

#include <cstddef>
#include <cstdint>

// Byte-stuffing codec used by the framer. Callers size the output areas: the
// operations take no output bound (see getEncodedBufferSize).
class IEncoder {
  public:
    virtual ~IEncoder() {}
    virtual std::size_t encode(const std::uint8_t* in, std::size_t n, std::uint8_t* out) const = 0;
    // Returns the decoded length, or 0 for malformed input.
    virtual std::size_t decode(const std::uint8_t* in, std::size_t n, std::uint8_t* out) const = 0;
    // The largest encoding of n bytes.
    virtual std::size_t getEncodedBufferSize(std::size_t n) const = 0;
};
