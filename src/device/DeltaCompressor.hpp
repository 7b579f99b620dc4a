#pragma once

// XOR deltas between two frames. Encoding and decoding are the same
// operation, since XOR is its own inverse. Stateless; safe on any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelix::internal {

class DeltaCompressor {
  public:
    // out becomes `length` bytes of current XOR previous; a copy of current
    // when previous is null; zeros when current is null.
    static void encode(const std::uint8_t* current, const std::uint8_t* previous,
                       std::size_t length, std::vector<std::uint8_t>& out);
    // out becomes the frame that `delta` was encoded from against previous.
    static void decode(const std::uint8_t* delta, const std::uint8_t* previous, std::size_t length,
                       std::vector<std::uint8_t>& out);
    // frame ^= delta over `length` bytes; nothing when either is null.
    static void decodeInPlace(const std::uint8_t* delta, std::uint8_t* frame, std::size_t length);
};

}  // namespace pelix::internal
