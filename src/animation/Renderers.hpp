#pragma once

// Frame renderers of the built-in animations. Each draws one state of its
// animation into leds[0 .. ledCount - 1] and writes nothing else; it returns
// false only when it drew nothing (None always, Blink at states 2 and up).
// A null buffer with ledCount 0 is never touched.

#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/Color.hpp"

namespace pelix::internal::Animation {

using domain::Color;

// The Scanner record's state count; its renderer adds it to the LED count to
// get the states of one sweep.
inline constexpr std::uint16_t kScannerStateCount = 2;

// Plain renderers: output depends on the arguments alone.
bool RenderNone(Color* leds, Color c, std::uint16_t state, std::uint16_t ledCount);
bool RenderFill(Color* leds, Color c, std::uint16_t state, std::uint16_t ledCount);
bool RenderBlink(Color* leds, Color c, std::uint16_t state, std::uint16_t ledCount);
bool RenderBreathe(Color* leds, Color c, std::uint16_t state, std::uint16_t ledCount);
bool RenderRainbowRoll(Color* leds, Color c, std::uint16_t state, std::uint16_t ledCount);
bool RenderRainbowCycle(Color* leds, Color c, std::uint16_t state, std::uint16_t ledCount);
bool RenderFadeIn(Color* leds, Color c, std::uint16_t state, std::uint16_t ledCount);
bool RenderFadeOut(Color* leds, Color c, std::uint16_t state, std::uint16_t ledCount);
bool RenderAlternateBreathe(Color* leds, Color c, std::uint16_t state, std::uint16_t ledCount);
bool RenderGrowingBreathe(Color* leds, Color c, std::uint16_t state, std::uint16_t ledCount);
bool RenderChase(Color* leds, Color c, std::uint16_t state, std::uint16_t ledCount);
bool RenderTheaterChase(Color* leds, Color c, std::uint16_t state, std::uint16_t ledCount);
bool RenderStripes(Color* leds, Color c, std::uint16_t state, std::uint16_t ledCount);

// Wave and position renderers: no memory between calls.
bool RenderSineRoll(Color* leds, Color c, std::uint16_t state, std::uint16_t ledCount);
bool RenderWave(Color* leds, Color c, std::uint16_t state, std::uint16_t ledCount);
bool RenderPulse(Color* leds, Color c, std::uint16_t state, std::uint16_t ledCount);
bool RenderHeartbeat(Color* leds, Color c, std::uint16_t state, std::uint16_t ledCount);
bool RenderScanner(Color* leds, Color c, std::uint16_t state, std::uint16_t ledCount);
bool RenderLarson(Color* leds, Color c, std::uint16_t state, std::uint16_t ledCount);
bool RenderComet(Color* leds, Color c, std::uint16_t state, std::uint16_t ledCount);
bool RenderRipple(Color* leds, Color c, std::uint16_t state, std::uint16_t ledCount);
bool RenderLava(Color* leds, Color c, std::uint16_t state, std::uint16_t ledCount);
bool RenderPlasma(Color* leds, Color c, std::uint16_t state, std::uint16_t ledCount);

// Random renderers. Sparkle and Meteor keep no state (Meteor fades what the
// buffer holds); Fire, Twinkle and Confetti use one process-wide state each,
// created on first call and shared by every caller and buffer.
bool RenderSparkle(Color* leds, Color c, std::uint16_t state, std::uint16_t ledCount);
bool RenderMeteor(Color* leds, Color c, std::uint16_t state, std::uint16_t ledCount);
bool RenderFire(Color* leds, Color c, std::uint16_t state, std::uint16_t ledCount);
bool RenderTwinkle(Color* leds, Color c, std::uint16_t state, std::uint16_t ledCount);
bool RenderConfetti(Color* leds, Color c, std::uint16_t state, std::uint16_t ledCount);

// The colour Fire draws for one heat value: the heat ramp averaged with c.
Color FireHeatColor(std::uint8_t heat, Color c);

// The stateful renderers' state. The process-wide instances sit behind
// RenderFire, RenderTwinkle and RenderConfetti; other instances are
// independent. Every call holds the instance's mutex throughout, so calls may
// come from any thread (a resize never happens under another caller).
class FireRenderer {
  public:
    bool operator()(Color* leds, Color c, std::uint16_t ledCount);

  private:
    std::mutex mutex_;
    std::vector<std::uint8_t> heat_;  // one per LED, 0 (cold) to 255
};

class TwinkleRenderer {
  public:
    bool operator()(Color* leds, Color c, std::uint16_t ledCount);

  private:
    std::mutex mutex_;
    std::vector<std::uint8_t> brightness_;
    std::vector<std::uint8_t> direction_;  // 1 while an LED fades, 0 while idle
};

struct ConfettiParticle {
    std::uint16_t position;  // LED index
    float hue;               // degrees, 0 to 360
};

class ConfettiRenderer {
  public:
    bool operator()(Color* leds, std::uint16_t ledCount);
    // A copy of the current particles.
    std::vector<ConfettiParticle> particles() const;

  private:
    mutable std::mutex mutex_;
    std::vector<ConfettiParticle> particles_;
};

}  // namespace pelix::internal::Animation
