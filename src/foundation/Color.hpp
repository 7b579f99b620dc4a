#pragma once

#include <cstdint>

namespace pelix::internal::domain {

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
    Color scale8(std::uint8_t s) const;
    // Every channel becomes c * (256 - amount) >> 8.
    void fadeLightBy(std::uint8_t amount);
    // Integer HSV conversion with six hue regions of 43 steps.
    static Color FromHSV(std::int32_t h, std::int32_t s, std::int32_t v);

    // Assigning 0 clears the colour; any other value leaves it unchanged.
    Color& operator=(int value);

    constexpr bool operator==(const Color& o) const { return r == o.r && g == o.g && b == o.b; }
    constexpr bool operator!=(const Color& o) const { return !(*this == o); }
};

static_assert(sizeof(Color) == 3, "Color is three bytes");

}  // namespace pelix::internal::domain
