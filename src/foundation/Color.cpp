#include "foundation/Color.hpp"

namespace pelix::internal::domain {
namespace {

constexpr std::uint8_t low8(std::int32_t v) {
    return static_cast<std::uint8_t>(v & 0xFF);
}

// 32-bit two's-complement product and difference: callers may pass any int,
// and wrapping keeps the result defined without changing in-range values.
constexpr std::int32_t mul32(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
constexpr std::int32_t sub32(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
constexpr std::int32_t add32(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace

Color Color::scale8(std::uint8_t s) const {
    return Color(low8((r * s) >> 8), low8((g * s) >> 8), low8((b * s) >> 8));
}

void Color::fadeLightBy(std::uint8_t amount) {
    const std::int32_t keep = 256 - amount;
    r = low8((r * keep) >> 8);
    g = low8((g * keep) >> 8);
    b = low8((b * keep) >> 8);
}

Color Color::FromHSV(std::int32_t h, std::int32_t s, std::int32_t v) {
    // Arithmetic shifts on signed values round toward minus infinity (C++20
    // guarantees it, and every supported compiler already does so in C++17).
    const std::int32_t chroma = mul32(s, v) >> 8;
    const std::int32_t region = (h / 43) % 6;
    const std::int32_t rest = (h % 43) * 6;
    const std::int32_t m = sub32(v, chroma);
    const std::int32_t x = mul32(chroma, rest) >> 8;
    switch (region) {
        case 0:
            return Color(low8(v), low8(add32(x, m)), low8(m));
        case 1:
            return Color(low8(sub32(v, x)), low8(v), low8(m));
        case 2:
            return Color(low8(m), low8(v), low8(add32(x, m)));
        case 3:
            return Color(low8(m), low8(sub32(v, x)), low8(v));
        case 4:
            return Color(low8(add32(x, m)), low8(m), low8(v));
        default:
            return Color(low8(v), low8(m), low8(sub32(v, x)));
    }
}

Color& Color::operator=(int value) {
    if (value == 0) {
        r = g = b = 0;
    }
    return *this;
}

}  // namespace pelix::internal::domain
