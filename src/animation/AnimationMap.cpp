/*
 * Builds the name map of the public animations from a fixed table of 26 value and name pairs. The
 * table is a constexpr array, so it is constant-initialised and already filled when
 * kAnimationMap's dynamic initialiser copies it into the std::map. The internal-only records None
 * and Stripes have no entry, so lookups for them miss.
 */
#include <array>
#include <utility>

#include "animation/AnimationMap.hpp"
#include "pelix/animation.hpp"

namespace pelix::led {
namespace {

// Each name must equal the name field of its record in BuiltInAnimations exactly, because
// GetAnimationInstance finds the record by comparing the two; a misspelt name makes that value
// return null.
constexpr std::array<std::pair<Animation, std::string_view>, 26> kAnimationNames{{
    {Animation::Fill, "Fill"},
    {Animation::Blink, "Blink"},
    {Animation::Breathe, "Breathe"},
    {Animation::RainbowRoll, "RainbowRoll"},
    {Animation::SineRoll, "SineRoll"},
    {Animation::Chase, "Chase"},
    {Animation::FadeIn, "FadeIn"},
    {Animation::FadeOut, "FadeOut"},
    {Animation::RainbowCycle, "RainbowCycle"},
    {Animation::AlternateBreathe, "AlternateBreathe"},
    {Animation::GrowingBreathe, "GrowingBreathe"},
    {Animation::Comet, "Comet"},
    {Animation::Sparkle, "Sparkle"},
    {Animation::Fire, "Fire"},
    {Animation::Scanner, "Scanner"},
    {Animation::TheaterChase, "TheaterChase"},
    {Animation::Twinkle, "Twinkle"},
    {Animation::Meteor, "Meteor"},
    {Animation::Wave, "Wave"},
    {Animation::Pulse, "Pulse"},
    {Animation::Larson, "Larson"},
    {Animation::Ripple, "Ripple"},
    {Animation::Confetti, "Confetti"},
    {Animation::Lava, "Lava"},
    {Animation::Plasma, "Plasma"},
    {Animation::Heartbeat, "Heartbeat"},
}};

}  // namespace

// The range constructor keeps only the first pair of a duplicated key.
const std::map<Animation, std::string_view> kAnimationMap(kAnimationNames.begin(),
                                                          kAnimationNames.end());

}  // namespace pelix::led
