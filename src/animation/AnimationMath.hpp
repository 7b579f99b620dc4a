#pragma once

// 8-bit helpers shared by the frame renderers.

#include <cmath>
#include <cstdint>

#include "foundation/Color.hpp"

namespace pelix::internal::Animation {

// (a * b) >> 8.
std::uint8_t scale8(std::uint8_t a, std::uint8_t b);
// One rand() value each; the renderers rely on the exact order of the draws.
std::uint8_t random8();
std::uint8_t random8(std::uint8_t lim);     // lim 0: the low 8 bits of rand()
std::uint16_t random16(std::uint16_t lim);  // lim 0: the low 16 bits of rand()
// Saturating add and subtract.
std::uint8_t qadd8(std::uint8_t a, std::uint8_t b);
std::uint8_t qsub8(std::uint8_t a, std::uint8_t b);

// Writes count LEDs with hues walking once around the circle from hue, at
// saturation 240 and value 255.
void fill_rainbow_circular(domain::Color* leds, std::uint16_t count, std::uint8_t hue);
void fill_rainbow_circular(domain::Color* leds, std::int32_t count, std::uint8_t hue,
                           bool reversed);

// Every float-to-channel step goes through here: toward zero through a wide
// integer, then the low 8 bits. A direct float-to-uint8_t cast of a value
// outside 0..255 is undefined; NaN and values beyond the wide integer (which
// no renderer formula produces) give 0.
inline std::uint8_t TruncToU8(double v) {
    if (!(v > -9.0e18 && v < 9.0e18)) {
        return 0;
    }
    return static_cast<std::uint8_t>(static_cast<std::int64_t>(v) & 0xFF);
}

// roundf (halves away from zero), then as TruncToU8.
inline std::uint8_t RoundToU8(float v) {
    return TruncToU8(static_cast<double>(roundf(v)));
}

}  // namespace pelix::internal::Animation
