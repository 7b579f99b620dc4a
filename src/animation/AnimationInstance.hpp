#pragma once

// The built-in animation records: name, state count and mode, default delay
// and colour, and the frame renderer (see Renderers.hpp for its contract).

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "foundation/Color.hpp"
#include "pelix/animation.hpp"

namespace pelix::internal {

namespace Constants::ColorConstants {
// The default colour of every record without one of its own.
inline constexpr domain::Color kDefaultAnimationColor{0, 0, 240};
}  // namespace Constants::ColorConstants

namespace Animation {

// (leds, colour, state, LED count) -> whether a frame was drawn.
using FrameRenderer =
    std::function<bool(domain::Color*, domain::Color, std::uint16_t, std::uint16_t)>;

struct AnimationInstance {
    std::string_view name;     // views a literal that lives as long as the library
    std::uint32_t stateMode;   // 1 for the animations that move a lit element along the strip
    std::uint16_t stateCount;  // states of one cycle
    std::uint16_t delayMs;     // default time between two states
    domain::Color color;       // default colour
    FrameRenderer render;
};

// The 28 records, in the order of BuiltInAnimations. None and Stripes have no
// public enumeration value; for the values 1 to 26 a record's index in
// BuiltInAnimations equals the value.
extern const AnimationInstance None;
extern const AnimationInstance Fill;
extern const AnimationInstance Blink;
extern const AnimationInstance Breathe;
extern const AnimationInstance RainbowRoll;
extern const AnimationInstance SineRoll;
extern const AnimationInstance Chase;
extern const AnimationInstance FadeIn;
extern const AnimationInstance FadeOut;
extern const AnimationInstance RainbowCycle;
extern const AnimationInstance AlternateBreathe;
extern const AnimationInstance GrowingBreathe;
extern const AnimationInstance Comet;
extern const AnimationInstance Sparkle;
extern const AnimationInstance Fire;
extern const AnimationInstance Scanner;
extern const AnimationInstance TheaterChase;
extern const AnimationInstance Twinkle;
extern const AnimationInstance Meteor;
extern const AnimationInstance Wave;
extern const AnimationInstance Pulse;
extern const AnimationInstance Larson;
extern const AnimationInstance Ripple;
extern const AnimationInstance Confetti;
extern const AnimationInstance Lava;
extern const AnimationInstance Plasma;
extern const AnimationInstance Heartbeat;
extern const AnimationInstance Stripes;

// Copies of the 28 records, None first and Stripes last.
extern const std::vector<AnimationInstance> BuiltInAnimations;

}  // namespace Animation
}  // namespace pelix::internal

namespace pelix::led {

// The record of a public animation, or null for any value outside 1 to 26.
// Read-only and valid for the life of the library; callable from any thread.
const internal::Animation::AnimationInstance* GetAnimationInstance(Animation animation);

}  // namespace pelix::led
