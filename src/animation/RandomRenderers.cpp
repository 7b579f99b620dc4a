// Renderers that draw from rand(). The order of the draws is fixed: a caller
// that seeds the generator gets the same frames every time. Fire, Twinkle and
// Confetti remember values between calls in one process-wide state each.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "animation/AnimationMath.hpp"
#include "animation/Renderers.hpp"

namespace pelix::internal::Animation {
namespace {

// This function-local static is created on the first call, and its initialisation is thread-safe.
// Every caller of RenderFire shares this one instance.
FireRenderer& processFire() {
    static FireRenderer fire;
    return fire;
}

TwinkleRenderer& processTwinkle() {
    static TwinkleRenderer twinkle;
    return twinkle;
}

ConfettiRenderer& processConfetti() {
    static ConfettiRenderer confetti;
    return confetti;
}

// Maps a random byte onto 0 to 360 degrees; e.g. 128 gives about 180.7.
float randomHue() {
    return static_cast<float>(random8()) / 255.0f * 360.0f;
}

}  // namespace

bool RenderSparkle(Color* leds, Color c, std::uint16_t, std::uint16_t n) {
    const Color base = c.scale8(51);
    for (std::uint32_t i = 0; i < n; ++i) {
        leds[i] = base;
        // Each LED draws once and a sparkling LED draws a second time, so the number of rand()
        // calls in a frame depends on how many sparkle, about 8 in 256.
        if (random8() < 8) {
            // f spans 0.6 to 1.0 of full scale, that is 153 to 255.
            const float f = (static_cast<float>(random8()) / 255.0f * 0.4f + 0.6f) * 255.0f;
            leds[i] = c.scale8(RoundToU8(f));
        }
    }
    return true;
}

bool RenderMeteor(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        // Meteor reads the buffer. LEDs it does not redraw keep what the previous frame or another
        // animation left, and about 127 in 256 of them are faded by 64 on each call.
        if (random8() > 128) {
            leds[i].fadeLightBy(64);
        }
    }
    // The head and body positions are taken in 32 bits, so the meteor also
    // reaches the LEDs beyond 32767 of a long strip.
    for (std::int32_t k = 0; k < 5; ++k) {
        // The meteor covers state s and the four LEDs behind it; e.g. s = 2 lights LEDs 2, 1 and
        // 0, and the negative positions for k = 3 and 4 are skipped.
        const std::int32_t p = static_cast<std::int32_t>(s) - k;
        if (p >= 0 && p < n) {
            leds[p] = c;
        }
    }
    return true;
}

Color FireHeatColor(std::uint8_t heat, Color c) {
    // Heat 0 to 255 maps to t 0 to 191 in three bands of 64. For example, heat 200 gives t = 149
    // and ramp (149 % 64) * 4 = 84; that is the top band, so hot = (255, 255, 84).
    const std::int32_t t = heat * 191 / 255;
    const auto ramp = static_cast<std::uint8_t>((t % 64) * 4);
    Color hot;
    if (t >= 128) {
        hot = Color(255, 255, ramp);
    } else if (t >= 64) {
        hot = Color(255, ramp, 0);
    } else {
        hot = Color(ramp, 0, 0);
    }
    // Each channel is the average of the heat colour and the base colour.
    return Color(static_cast<std::uint8_t>((hot.r + c.r) / 2),
                 static_cast<std::uint8_t>((hot.g + c.g) / 2),
                 static_cast<std::uint8_t>((hot.b + c.b) / 2));
}

// Runs on the caller's thread; the mutex serialises callers of one instance.
bool FireRenderer::operator()(Color* leds, Color c, std::uint16_t n) {
    // Returning here avoids the division by n below.
    if (n == 0) {
        return true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // A new LED count resets the whole heat buffer to cold.
    if (heat_.size() != n) {
        heat_.assign(n, 0);
    }
    // Fewer LEDs cool faster; e.g. n = 10 gives random8(57) and n = 300 gives random8(3).
    const auto cooling = static_cast<std::uint8_t>(550 / n + 2);
    for (std::uint32_t i = 0; i < n; ++i) {
        heat_[i] = qsub8(heat_[i], random8(cooling));
    }
    // Downwards, so each step reads values this pass has not changed yet.
    for (std::uint32_t k = n - 1u; n >= 3 && k >= 2; --k) {
        // Each cell takes the weighted average of the cell below it and, counted twice, the cell
        // two below, so heat drifts toward the far end.
        heat_[k] = static_cast<std::uint8_t>((heat_[k - 1] + heat_[k - 2] + heat_[k - 2]) / 3);
    }
    // About 120 in 256 calls ignite one of the first seven cells, or fewer on short strips, with
    // 160 to 254 of added heat.
    if (random8() < 120) {
        const std::uint8_t y = random8(static_cast<std::uint8_t>(std::min<std::uint32_t>(7, n)));
        const std::uint8_t q = random8(95);
        heat_[y] = qadd8(heat_[y], static_cast<std::uint8_t>(160 + q));
    }
    for (std::uint32_t j = 0; j < n; ++j) {
        leds[j] = FireHeatColor(heat_[j], c);
    }
    return true;
}

bool TwinkleRenderer::operator()(Color* leds, Color c, std::uint16_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The two vectors are resized and zeroed together whenever the LED count changes.
    if (brightness_.size() != n) {
        brightness_.assign(n, 0);
        direction_.assign(n, 0);
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        // About 5 in 256 LEDs per call restart at full brightness, even in the middle of a fade.
        if (random8() < 5) {
            brightness_[i] = 255;
            direction_[i] = 1;
        }
        if (direction_[i] == 1) {
            // A fading LED loses 8 per call; from 255 it takes 30 calls to drop to 15, below 20,
            // and then it snaps to 0.
            brightness_[i] = qsub8(brightness_[i], 8);
            if (brightness_[i] < 20) {
                brightness_[i] = 0;
                direction_[i] = 0;
            }
        }
        leds[i] = c.scale8(brightness_[i]);
    }
    return true;
}

bool ConfettiRenderer::operator()(Color* leds, std::uint16_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    // There is one particle per three LEDs, at most 20, so a strip of fewer than 3 LEDs has none.
    const std::size_t target = std::min(n / 3, 20);
    const bool outside = std::any_of(particles_.begin(), particles_.end(),
                                     [n](const ConfettiParticle& p) { return p.position >= n; });
    // The set is rebuilt when the count changes or a particle lies beyond a shorter strip, so
    // every position indexes inside leds.
    if (particles_.size() != target || outside) {
        particles_.clear();
        for (std::size_t k = 0; k < target; ++k) {
            const std::uint16_t position = random16(n);
            particles_.push_back({position, randomHue()});
        }
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        // Fading every LED before the particles are drawn leaves trails behind the moving
        // particles.
        leds[i].fadeLightBy(20);
    }
    for (ConfettiParticle& p : particles_) {
        if (random8() < 77) {
            const std::int32_t step = random8() < 128 ? -1 : 1;
            // Adding n before the step keeps the sum non-negative, so position 0 stepping by -1
            // wraps to n - 1.
            p.position = static_cast<std::uint16_t>((p.position + n + step) % n);
        }
        if (random8() < 13) {
            p.hue = randomHue();
        }
        const float v = static_cast<float>(random8()) / 255.0f * 0.3f + 0.7f;
        // Hue in degrees becomes a byte; e.g. 180 gives 127.5, which rounds to 128.
        leds[p.position] = Color::FromHSV(RoundToU8(fmodf(p.hue, 360.0f) / 360.0f * 255.0f), 255,
                                          RoundToU8(v * 255.0f));
    }
    return true;
}

std::vector<ConfettiParticle> ConfettiRenderer::particles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy is made under the lock, so the caller gets a consistent set while other threads go
    // on rendering.
    return particles_;
}

// The state argument is ignored; the fire advances once per call through the shared heat buffer.
bool RenderFire(Color* leds, Color c, std::uint16_t, std::uint16_t n) {
    return processFire()(leds, c, n);
}

bool RenderTwinkle(Color* leds, Color c, std::uint16_t, std::uint16_t n) {
    return processTwinkle()(leds, c, n);
}

bool RenderConfetti(Color* leds, Color, std::uint16_t, std::uint16_t n) {
    return processConfetti()(leds, n);
}

}  // namespace pelix::internal::Animation
