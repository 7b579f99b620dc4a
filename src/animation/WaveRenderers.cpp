// Renderers that take each LED's brightness or hue from a periodic function
// or from the distance to a moving position. The precision of every float
// step (float or double) is part of the output, so this file is built
// without FMA contraction.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "animation/AnimationMath.hpp"
#include "animation/Renderers.hpp"

namespace pelix::internal::Animation {
namespace {

constexpr double kPi = 3.141592653589793;

}  // namespace

bool RenderSineRoll(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    // k is 2π/60, so the 60 states turn the wave once; turn = 60 - s makes the pattern roll toward
    // higher indices as s grows.
    const double k = 0.10471975511965977;  // six degrees
    const std::int32_t turn = 60 - static_cast<std::int32_t>(s);
    for (std::int32_t i = 0; i < n; ++i) {
        const double x = k * i + k * turn;
        // The sine maps to 0 to 255; e.g. x = π/2 gives 255, and x = 0 gives 127.5, truncated to
        // 127.
        leds[i] = c.scale8(TruncToU8(255.0 * ((std::sin(x) + 1.0) / 2.0)));
    }
    return true;
}

bool RenderWave(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    for (std::int32_t i = 0; i < n; ++i) {
        const float w = static_cast<float>(i) * 2.0f * 2.0f;  // two waves along the strip
        // The angle is s degrees plus 4π·i/n radians, so the strip holds two full periods and each
        // state shifts them by one degree; the 360 states make one full turn.
        const auto a = static_cast<float>(s * kPi / 180.0 + static_cast<double>(w) * kPi / n);
        const auto v = static_cast<float>((static_cast<double>(sinf(a)) + 1.0) / 2.0);
        leds[i] = c.scale8(TruncToU8(v * 255.0f));
    }
    return true;
}

bool RenderPulse(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    if (n == 0) {
        return true;
    }
    // m is the centre LED, and no LED is more than m away from it.
    const std::int32_t m = n / 2;
    const std::int32_t radius = std::max(1, m);
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t dist = std::abs(i - m);
        // The phase lags by 256 states at distance m. For example, with n = 10 and i = 0, 5 * 256
        // / 5 = 256, so h = s - 256, and one addition of 256 brings it back into 0 to 255.
        auto h = static_cast<std::int16_t>(s - (dist * 256) / radius);
        if (h < 0) {
            h = static_cast<std::int16_t>(h + 256);
        }
        // One period of the sine covers 256 states.
        const auto l = static_cast<float>((std::sin(h * kPi / 128.0) + 1.0) / 2.0);
        leds[i] = c.scale8(RoundToU8(l * 255.0f));
    }
    return true;
}

bool RenderHeartbeat(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    // A 60-state beat: a full pulse over states 0 to 7, a second pulse at 0.8 height over 12 to
    // 17, and dark otherwise.
    const std::int32_t p = s % 60;
    float x = 0.0f;
    if (p < 8) {
        x = static_cast<float>(std::sin(p / 8.0 * kPi));
    } else if (p >= 12 && p < 18) {
        x = static_cast<float>(0.8 * std::sin((p - 12) / 6.0 * kPi));
    }
    const Color lit = c.scale8(TruncToU8(x * 255.0f));
    for (std::int32_t i = 0; i < n; ++i) {
        leds[i] = lit;
    }
    return true;
}

bool RenderScanner(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    if (n == 0) {
        return true;
    }
    // Period, position and distance in 32 bits and products in 64: 16-bit
    // values would make the period 0 at n = 32769 and confine the eye on
    // longer strips.
    const std::int64_t period = n >= 2 ? 2 * (static_cast<std::int64_t>(n) - 1) : 1;
    const std::int64_t states = static_cast<std::int64_t>(n) + kScannerStateCount;
    std::int64_t pos = ((s % states) * period) / states;
    pos %= period;
    if (pos >= n) {
        pos = period - pos;
    }
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t d = i > pos ? i - pos : pos - i;
        // This is a Gaussian falloff: d = 1 gives e^-0.125 ≈ 0.88, or 225, and d = 4 gives e^-2 ≈
        // 0.135, or 35.
        const float falloff = expf(static_cast<float>(-(d * d)) / 8.0f);
        leds[i] = c.scale8(RoundToU8(falloff * 255.0f));
    }
    return true;
}

bool RenderLarson(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    if (n == 0) {
        return true;
    }
    // 32-bit period and position, 64-bit square, as for Scanner.
    const std::int64_t period = 2 * (static_cast<std::int64_t>(n) - 1);
    // With n = 1 the period is 0, so the eye stays on LED 0 instead of dividing by zero.
    std::int64_t pos = period == 0 ? 0 : s % period;
    // Positions past the end fold back; e.g. n = 5 gives period 8, and s = 6 folds to 8 - 6 = 2.
    if (pos >= n) {
        pos = period - pos;
    }
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t d = i > pos ? i - pos : pos - i;
        const float e = -static_cast<float>(d * d);
        // This is Scanner's falloff taken through a double exp and truncated rather than rounded;
        // e.g. d = 4 gives 34 here but 35 in Scanner.
        const auto falloff = static_cast<float>(std::exp(static_cast<double>(e) / 8.0));
        leds[i] = c.scale8(TruncToU8(falloff * 255.0f));
    }
    return true;
}

bool RenderComet(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    if (n == 0) {
        return true;
    }
    // The tail is at most 8 LEDs and at most n - 1, so it stays clear of the head. The exception
    // is n = 1, where the tail is 1 and its LED overwrites the head.
    const std::int32_t tail = std::min(8, std::max(1, n - 1));
    for (std::int32_t i = 0; i < n; ++i) {
        leds[i] = Color::Black();
    }
    leds[s % n] = c;
    for (std::int32_t j = 1; j <= tail; ++j) {
        // s - j is computed in int and can be negative, and C++ % keeps the sign of its left
        // operand.
        std::int32_t p = (s - j) % n;
        if (p < 0) {
            p += n;  // the tail wraps from LED 0 to LED n - 1
        }
        // Each tail LED is 0.7 times as bright as the one before it; j = 1 gives 179 and j = 2
        // gives 125.
        leds[p] = c.scale8(TruncToU8(std::round(255.0 * std::pow(0.7, j))));
    }
    return true;
}

bool RenderRipple(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    if (n == 0) {
        return true;
    }
    const Color background = c.scale8(25);
    for (std::int32_t i = 0; i < n; ++i) {
        leds[i] = background;
    }
    const std::int32_t m = n / 2;
    for (std::int32_t j = 0; j < 2; ++j) {
        // The two rings are 180 states apart. twice is always even, so r is a whole number of LEDs
        // equal to (s + 180 j) mod n, and it grows by one LED per state.
        const std::int32_t twice = (2 * (s + 180 * j)) % (2 * n);
        const float r = static_cast<float>(twice) / 2.0f;
        for (std::int32_t k = 0; k < n; ++k) {
            const float dist = fabsf(static_cast<float>(k - m));
            const float off = fabsf(dist - r);
            // Only LEDs within 3 of the ring's radius are lit, with a brightness that falls
            // linearly to 0 at distance 3.
            if (!(off < 3.0f)) {
                continue;
            }
            const float intensity = 1.0f - off / 3.0f;
            // The ring keeps whatever is brighter, judged by the red channel.
            const float existing =
                c.r != 0 ? static_cast<float>(leds[k].r) / static_cast<float>(c.r) : 0.0f;
            const float t = std::min(1.0f, std::max(existing, intensity));
            leds[k] = c.scale8(RoundToU8(t * 255.0f));
        }
    }
    return true;
}

bool RenderLava(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    for (std::int32_t i = 0; i < n; ++i) {
        // Three sines of different spatial and temporal rates are weighted 0.5, 0.3 and 0.2; the
        // weights add up to 1, so the sum stays within -1 to 1.
        const auto a1 = static_cast<float>(std::sin((15 * i + 2 * s) * kPi / 180.0));
        const auto a2 = static_cast<float>(std::sin((3 * s + 10 * i) * kPi / 180.0));
        const auto a3 = static_cast<float>(std::sin((1.5 * s + 20 * i) * kPi / 180.0));
        const auto sum = static_cast<float>(0.5 * a1 + 0.3 * a2 + 0.2 * a3);
        const auto x = static_cast<float>((static_cast<double>(sum) + 1.0) / 2.0);
        // The 0.7 power lifts the darker values. Red gets a further factor f of 0.7 to 1.0, while
        // green gets 0.6 of d and blue 0.3.
        const auto d = static_cast<float>(std::pow(static_cast<double>(x), 0.7));
        const auto f = static_cast<float>(0.3 * d + 0.7);
        const std::uint8_t red = TruncToU8(static_cast<float>(c.r) * f * d);
        const std::uint8_t green =
            TruncToU8(static_cast<double>(static_cast<float>(c.g) * d) * 0.6);
        const std::uint8_t blue = TruncToU8(static_cast<double>(static_cast<float>(c.b) * d) * 0.3);
        leds[i] = Color(red, green, blue);
    }
    return true;
}

bool RenderPlasma(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    // The colour's own hue and saturation, once per call.
    const float r = static_cast<float>(c.r) / 255.0f;
    // Standard RGB to HSV. For example, c = (75, 0, 130) has b as its maximum, giving hue
    // 60·(75/130 + 4) ≈ 274.6 and saturation 100.
    const float g = static_cast<float>(c.g) / 255.0f;
    const float b = static_cast<float>(c.b) / 255.0f;
    const float mx = std::max(r, std::max(g, b));
    const float mn = std::min(r, std::min(g, b));
    const float delta = mx - mn;
    float hue = 0.0f;
    if (delta != 0.0f) {
        if (mx == r) {
            hue = 60.0f * fmodf((g - b) / delta, 6.0f);
        } else if (mx == g) {
            hue = 60.0f * ((b - r) / delta + 2.0f);
        } else {
            hue = 60.0f * ((r - g) / delta + 4.0f);
        }
        if (hue < 0.0f) {
            hue += 360.0f;
        }
    }
    const float sat = mx != 0.0f ? delta / mx * 100.0f : 0.0f;

    // The base rate advances 0.04 radians per state.
    const float t = static_cast<float>(s) * 0.04f;
    for (std::int32_t i = 0; i < n; ++i) {
        const float x = static_cast<float>(i) / static_cast<float>(n);
        // v lies in -3 to 3.
        const float v = sinf(4.0f * x + t) + sinf(7.0f * x - 1.3f * t) + sinf(11.0f * x + 0.7f * t);
        // v shifts the hue linearly by -90 to +90 degrees around the colour's own hue; adding 360
        // keeps fmodf's argument positive.
        const float hueI = fmodf(hue + ((v + 3.0f) / 6.0f * 180.0f - 90.0f) + 360.0f, 360.0f);
        const float satI = std::clamp(sat + 8.0f * v, 50.0f, 100.0f);
        // sinf(1.5v) + 1 spans 0 to 2, so the value stays between 55 and 100 percent.
        const float valI =
            std::clamp(((sinf(1.5f * v) + 1.0f) * 22.5f + 55.0f) / 100.0f, 0.0f, 1.0f);
        // Degrees and percentages are rescaled to 0 to 255 bytes before FromHSV.
        leds[i] = Color::FromHSV(RoundToU8(hueI / 360.0f * 255.0f),
                                 RoundToU8(satI / 100.0f * 255.0f), RoundToU8(valI * 255.0f));
    }
    return true;
}

}  // namespace pelix::internal::Animation
