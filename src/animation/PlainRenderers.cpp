// Renderers that need neither trigonometry nor memory between calls. Each one
// overwrites every LED it draws and never reads the buffer.

#include <cmath>
#include <cstdint>

#include "animation/AnimationMath.hpp"
#include "animation/Renderers.hpp"

namespace pelix::internal::Animation {
namespace {

void fillAll(Color* leds, Color c, std::uint16_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        leds[i] = c;
    }
}

Color faded(Color c, std::uint8_t amount) {
    c.fadeLightBy(amount);
    return c;
}

}  // namespace

bool RenderNone(Color*, Color, std::uint16_t, std::uint16_t) {
    return false;
}

bool RenderFill(Color* leds, Color c, std::uint16_t, std::uint16_t n) {
    fillAll(leds, c, n);
    return true;
}

bool RenderBlink(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    if (s > 1) {
        return false;
    }
    fillAll(leds, s == 0 ? c : Color::Black(), n);
    return true;
}

bool RenderBreathe(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    const std::uint16_t v = s <= 255 ? s : static_cast<std::uint16_t>(511 - s);
    fillAll(leds, c.scale8(static_cast<std::uint8_t>(v)), n);
    return true;
}

bool RenderRainbowRoll(Color* leds, Color, std::uint16_t s, std::uint16_t n) {
    fill_rainbow_circular(leds, n, static_cast<std::uint8_t>(s));
    return true;
}

bool RenderRainbowCycle(Color* leds, Color, std::uint16_t s, std::uint16_t n) {
    fillAll(leds, Color::FromHSV(s % 256, 255, 255), n);
    return true;
}

bool RenderFadeIn(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    fillAll(leds, faded(c, static_cast<std::uint8_t>(255 - s % 256)), n);
    return true;
}

bool RenderFadeOut(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    fillAll(leds, faded(c, static_cast<std::uint8_t>(s % 256)), n);
    return true;
}

bool RenderAlternateBreathe(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    const std::uint32_t phase = s >= 512 ? 1 : 0;
    std::int32_t v = phase == 1 ? s - 512 : s;
    if (v >= 256) {
        v = 511 - v;  // at most 255 from here on, so 256 - v is positive
    }
    const Color lit = faded(c, static_cast<std::uint8_t>((256 - v) % 256));
    for (std::uint32_t i = 0; i < n; ++i) {
        leds[i] = (i % 2) == phase ? lit : Color::Black();
    }
    return true;
}

bool RenderGrowingBreathe(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    const float fraction = static_cast<float>(s / 256.0);
    const float grown = fraction * static_cast<float>(n);
    // At most 65535 / 256 * 65535, well inside 32 bits; a direct conversion
    // to 16 bits would be undefined for the larger values.
    const auto wide = static_cast<std::int32_t>(roundf(grown));
    std::uint16_t k = static_cast<std::uint16_t>(wide);
    if (k > n) {
        k = n;
    }
    const Color lit = faded(c, static_cast<std::uint8_t>(256 - s));
    for (std::uint32_t i = 0; i < n; ++i) {
        leds[i] = i < k ? lit : Color::Black();
    }
    return true;
}

bool RenderChase(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    // j = k + 5 runs in 32 bits: a 16-bit j would never pass n + 4 for
    // n >= 65531. The block's end, s + 4, stays a 16-bit value.
    const std::uint32_t first = s;
    const std::uint32_t last = static_cast<std::uint16_t>(s + 4);
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint32_t j = k + 5;
        leds[k] = (first <= j && j <= last) ? c : Color::Black();
    }
    return true;
}

bool RenderTheaterChase(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        leds[i] = (i + s) % 3 == 0 ? c : Color::Black();
    }
    return true;
}

bool RenderStripes(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    const std::uint32_t offset = (3u * s) % 6;
    for (std::uint32_t i = 0; i < n; ++i) {
        leds[i] = (i + offset) % 6 < 3 ? c : Color::Black();
    }
    return true;
}

}  // namespace pelix::internal::Animation
