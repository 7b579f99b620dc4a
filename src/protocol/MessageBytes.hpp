#pragma once

// Little-endian appends shared by the message builders.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelix::internal::MessageBytes {

inline void appendU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void appendU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
    }
}

// Appends len bytes; nothing when data is null or len is 0.
inline void appendBytes(std::vector<std::uint8_t>& out, const void* data, std::size_t len) {
    if (data == nullptr || len == 0) {
        return;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + len);
}

}  // namespace pelix::internal::MessageBytes
