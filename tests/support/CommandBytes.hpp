#pragma once

// The bytes of LED commands as the device reads them, for byte-exact
// expectations of the commanders, the C command functions and the builders.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/IDCreator.hpp"
#include "pelix/pelix_types.h"
#include "support/Bytes.hpp"

namespace pelix::test {

inline Bytes le16(std::uint16_t v) {
    return {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)};
}

// A name as it travels: its id, little-endian.
inline Bytes idOf(std::string_view name) {
    return le16(pelix::internal::IDCreator::createId(name));
}

// A matrix-text command: the header {1, type}, the target, then the body.
struct TextFields {
    std::uint8_t type = 8;
    Bytes target = idOf("zone1");
    bool oneShot = false;
    Bytes color{0, 0, 0};
    std::uint8_t direction = 0;
    std::string text;
    std::uint16_t delayMs = 0;
    Bytes background{0, 0, 0};
    std::uint8_t font = 0;
    std::uint8_t align = 0;
    std::uint8_t flags = 0;
    std::uint8_t yOffset = 0;
};

inline Bytes textCommand(const TextFields& f) {
    Bytes text(f.text.begin(), f.text.end());
    text.resize(24, 0);
    return cat({{1, f.type},
                f.target,
                {static_cast<std::uint8_t>(f.oneShot ? 1 : 0)},
                f.color,
                {f.direction},
                text,
                {static_cast<std::uint8_t>(f.text.size())},
                le16(f.delayMs),
                f.background,
                {f.font, f.align, f.flags, f.yOffset}});
}

// The flags record whose single byte is `byte`.
inline pelix_matrix_text_flags flagsFromByte(std::uint8_t byte) {
    pelix_matrix_text_flags flags;
    static_assert(sizeof flags == 1);
    std::memcpy(&flags, &byte, 1);
    return flags;
}

}  // namespace pelix::test
