#include "device/DeltaCompressor.hpp"

#include <cstring>

namespace pelix::internal {
namespace {

// out[i] = a[i] ^ b[i]. Whole 32-bit words go through memcpy, so neither
// alignment nor aliasing rules matter; out may be the same buffer as a.
void xorBytes(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b, std::size_t length) {
    std::size_t i = 0;
    for (; i + sizeof(std::uint32_t) <= length; i += sizeof(std::uint32_t)) {
        std::uint32_t x;
        std::uint32_t y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        x ^= y;
        std::memcpy(out + i, &x, sizeof x);
    }
    for (; i < length; ++i) {
        out[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
    }
}

}  // namespace

void DeltaCompressor::encode(const std::uint8_t* current, const std::uint8_t* previous,
                             std::size_t length, std::vector<std::uint8_t>& out) {
    // Start from zeros so nothing of an earlier output survives.
    out.assign(length, 0);
    if (current == nullptr || length == 0) {
        return;
    }
    if (previous == nullptr) {
        std::memcpy(out.data(), current, length);
        return;
    }
    xorBytes(out.data(), current, previous, length);
}

void DeltaCompressor::decode(const std::uint8_t* delta, const std::uint8_t* previous,
                             std::size_t length, std::vector<std::uint8_t>& out) {
    encode(delta, previous, length, out);
}

void DeltaCompressor::decodeInPlace(const std::uint8_t* delta, std::uint8_t* frame,
                                    std::size_t length) {
    if (delta == nullptr || frame == nullptr || length == 0) {
        return;
    }
    xorBytes(frame, frame, delta, length);
}

}  // namespace pelix::internal
