/*
 * Implements the 8-bit helpers of the renderers: a fixed-point scale, saturating add and subtract,
 * random draws on std::rand, and a circular rainbow fill. Each random helper makes exactly one
 * rand() call, so the draw order a renderer depends on follows its call order.
 */
#include "animation/AnimationMath.hpp"

#include <cstdlib>

namespace pelix::internal::Animation {

std::uint8_t scale8(std::uint8_t a, std::uint8_t b) {
    // Both operands promote to int, so the product, at most 65025, cannot overflow; e.g. 200 * 128
    // = 25600, and 25600 >> 8 gives 100.
    return static_cast<std::uint8_t>((a * b) >> 8);
}

std::uint8_t random8() {
    return static_cast<std::uint8_t>(std::rand() % 256);
}

std::uint8_t random8(std::uint8_t lim) {
    const int r = std::rand();
    // A lim of 0 would be a division by zero, so it falls back to the low byte of rand().
    return static_cast<std::uint8_t>(lim != 0 ? r % lim : r & 0xFF);
}

std::uint16_t random16(std::uint16_t lim) {
    const int r = std::rand();
    return static_cast<std::uint16_t>(lim != 0 ? r % lim : r & 0xFFFF);
}

std::uint8_t qadd8(std::uint8_t a, std::uint8_t b) {
    const int sum = a + b;
    return static_cast<std::uint8_t>(sum > 255 ? 255 : sum);
}

std::uint8_t qsub8(std::uint8_t a, std::uint8_t b) {
    return static_cast<std::uint8_t>(b > a ? 0 : a - b);
}

void fill_rainbow_circular(domain::Color* leds, std::uint16_t count, std::uint8_t hue) {
    fill_rainbow_circular(leds, static_cast<std::int32_t>(count), hue, false);
}

void fill_rainbow_circular(domain::Color* leds, std::int32_t count, std::uint8_t hue,
                           bool reversed) {
    if (count <= 0) {
        return;
    }
    // A count whose low 16 bits are 0 gives step 0 instead of dividing by zero.
    const std::uint16_t divisor = static_cast<std::uint16_t>(count);
    // The step is one LED's share of the 16-bit circle; e.g. 10 LEDs give 65535 / 10 = 6553, so
    // the hue grows by about 25 per LED.
    const std::uint16_t step = divisor == 0 ? 0 : static_cast<std::uint16_t>(0xFFFF / divisor);
    std::uint16_t acc = 0;
    std::uint8_t h = hue;
    for (std::int32_t i = 0; i < count; ++i) {
        leds[i] = domain::Color::FromHSV(h, 240, 255);
        // acc wraps modulo 65536, so the reversed walk counts down from 0 through 65536 - step,
        // and its high byte is the hue offset.
        acc = static_cast<std::uint16_t>(reversed ? acc - step : acc + step);
        h = static_cast<std::uint8_t>(hue + (acc >> 8));
    }
}

}  // namespace pelix::internal::Animation
