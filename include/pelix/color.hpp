#pragma once

// The RGB value carried by configuration records and used by the library's
// colour math. Everything here is inline: the shared library exports none of it.

#include <cstdint>

namespace pelix::internal::domain {

namespace color_detail {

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

}  // namespace color_detail

// A plain RGB value; channels are 0 (off) to 255 (full).
struct Color {
    std::uint8_t r;
    std::uint8_t g;
    std::uint8_t b;

    constexpr Color() : r(0), g(0), b(0) {}
    constexpr Color(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
        : r(red), g(green), b(blue) {}

    static constexpr Color White() { return Color(255, 255, 255); }
    static constexpr Color Black() { return Color(0, 0, 0); }

    // Every channel becomes c * s >> 8.
    Color scale8(std::uint8_t s) const {
        using color_detail::low8;
        return Color(low8((r * s) >> 8), low8((g * s) >> 8), low8((b * s) >> 8));
    }

    // Every channel becomes c * (256 - amount) >> 8.
    void fadeLightBy(std::uint8_t amount) {
        using color_detail::low8;
        const std::int32_t keep = 256 - amount;
        r = low8((r * keep) >> 8);
        g = low8((g * keep) >> 8);
        b = low8((b * keep) >> 8);
    }

    // Integer HSV conversion with six hue regions of 43 steps.
    static Color FromHSV(std::int32_t h, std::int32_t s, std::int32_t v) {
        using namespace color_detail;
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

    // Assigning 0 clears the colour; any other value leaves it unchanged.
    Color& operator=(int value) {
        if (value == 0) {
            r = g = b = 0;
        }
        return *this;
    }

    constexpr bool operator==(const Color& o) const { return r == o.r && g == o.g && b == o.b; }
    constexpr bool operator!=(const Color& o) const { return !(*this == o); }
};

static_assert(sizeof(Color) == 3, "Color is three bytes");

}  // namespace pelix::internal::domain
