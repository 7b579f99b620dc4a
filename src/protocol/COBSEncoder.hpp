#pragma once

#include "protocol/IEncoder.hpp"

namespace pelix::internal {

// Consistent overhead byte stuffing: the encoding holds no 0x00, so 0x00 can
// end a frame on the wire. Stateless; safe to share between threads.
class COBSEncoder final : public IEncoder {
  public:
    // Writes exactly the encoding, at most getEncodedBufferSize(n) bytes
    // (n + 1 for n <= 253).
    std::size_t encode(const std::uint8_t* in, std::size_t n, std::uint8_t* out) const override;
    // Writes at most n bytes; for input it accepts, exactly the decoded bytes.
    // A code byte 0, or one that points past the end of the input, makes the
    // input malformed: the result is 0 and whatever was written to `out` is
    // meaningless.
    std::size_t decode(const std::uint8_t* in, std::size_t n, std::uint8_t* out) const override;
    std::size_t getEncodedBufferSize(std::size_t n) const override { return n + n / 254 + 1; }
};

}  // namespace pelix::internal
