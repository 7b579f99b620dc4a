// The records and the vector live together in this one translation unit so
// that their initialisation order is the order below. None of them reads the
// name map, which another translation unit initialises.

#include "animation/AnimationInstance.hpp"
#include "animation/AnimationMap.hpp"
#include "animation/Renderers.hpp"

namespace pelix::internal::Animation {
namespace {

using Constants::ColorConstants::kDefaultAnimationColor;
using domain::Color;

}  // namespace

// clang-format off
const AnimationInstance None{"NONE", 0, 1, 65535, Color(0, 0, 0), RenderNone};
// The fields, in order, are name, stateMode, stateCount, delayMs, colour and renderer. A public
// record's name must equal its string in kAnimationMap, because GetAnimationInstance matches on
// it.
const AnimationInstance Fill{"Fill", 0, 1, 20000, kDefaultAnimationColor, RenderFill};
const AnimationInstance Blink{"Blink", 0, 2, 1000, kDefaultAnimationColor, RenderBlink};
// The 512 states cover the rise over 0 to 255 and the fall as 511 - s in RenderBreathe.
const AnimationInstance Breathe{"Breathe", 0, 512, 5, kDefaultAnimationColor, RenderBreathe};
const AnimationInstance RainbowRoll{"RainbowRoll", 0, 256, 10, kDefaultAnimationColor, RenderRainbowRoll};
const AnimationInstance SineRoll{"SineRoll", 0, 60, 5, kDefaultAnimationColor, RenderSineRoll};
// Chase, Comet, Scanner, Meteor and Larson are the only records with stateMode 1.
const AnimationInstance Chase{"Chase", 1, 5, 25, kDefaultAnimationColor, RenderChase};
const AnimationInstance FadeIn{"FadeIn", 0, 256, 5, kDefaultAnimationColor, RenderFadeIn};
const AnimationInstance FadeOut{"FadeOut", 0, 256, 5, kDefaultAnimationColor, RenderFadeOut};
const AnimationInstance RainbowCycle{"RainbowCycle", 0, 256, 10, kDefaultAnimationColor, RenderRainbowCycle};
const AnimationInstance AlternateBreathe{"AlternateBreathe", 0, 1024, 10, kDefaultAnimationColor, RenderAlternateBreathe};
const AnimationInstance GrowingBreathe{"GrowingBreathe", 0, 256, 10, kDefaultAnimationColor, RenderGrowingBreathe};
const AnimationInstance Comet{"Comet", 1, 1, 75, Color(138, 43, 226), RenderComet};
const AnimationInstance Sparkle{"Sparkle", 0, 100, 150, Color::White(), RenderSparkle};
const AnimationInstance Fire{"Fire", 0, 256, 40, Color(255, 35, 0), RenderFire};
// This holds only kScannerStateCount; RenderScanner adds the LED count to it to get one sweep.
const AnimationInstance Scanner{"Scanner", 1, kScannerStateCount, 60, Color(255, 0, 0), RenderScanner};
const AnimationInstance TheaterChase{"TheaterChase", 0, 3, 150, Color(255, 0, 255), RenderTheaterChase};
const AnimationInstance Twinkle{"Twinkle", 0, 256, 20, Color(255, 255, 0), RenderTwinkle};
const AnimationInstance Meteor{"Meteor", 1, 1, 30, kDefaultAnimationColor, RenderMeteor};
const AnimationInstance Wave{"Wave", 0, 360, 10, Color(0, 100, 255), RenderWave};
const AnimationInstance Pulse{"Pulse", 0, 256, 8, Color(255, 20, 147), RenderPulse};
const AnimationInstance Larson{"Larson", 1, 2, 20, kDefaultAnimationColor, RenderLarson};
const AnimationInstance Ripple{"Ripple", 0, 360, 75, Color(0, 206, 209), RenderRipple};
const AnimationInstance Confetti{"Confetti", 0, 200, 30, Color(255, 215, 0), RenderConfetti};
const AnimationInstance Lava{"Lava", 0, 360, 50, Color(255, 80, 0), RenderLava};
const AnimationInstance Plasma{"Plasma", 0, 360, 20, Color(75, 0, 130), RenderPlasma};
const AnimationInstance Heartbeat{"Heartbeat", 0, 60, 30, Color(255, 0, 0), RenderHeartbeat};
const AnimationInstance Stripes{"Stripes", 0, 200, 30, kDefaultAnimationColor, RenderStripes};
// clang-format on

const std::vector<AnimationInstance> BuiltInAnimations{
    None,   Fill,    Blink,     Breathe,      RainbowRoll,      SineRoll,
    Chase,  FadeIn,  FadeOut,   RainbowCycle, AlternateBreathe, GrowingBreathe,
    Comet,  Sparkle, Fire,      Scanner,      TheaterChase,     Twinkle,
    Meteor, Wave,    Pulse,     Larson,       Ripple,           Confetti,
    Lava,   Plasma,  Heartbeat, Stripes,
};

}  // namespace pelix::internal::Animation

namespace pelix::led {

// Works in two steps. The map confirms that the value is public and yields its name. A linear scan
// over the 28 copies then returns the record with that name. The pointer addresses the copy inside
// BuiltInAnimations, not the named object such as Fill.
const internal::Animation::AnimationInstance* GetAnimationInstance(Animation animation) {
    const auto entry = kAnimationMap.find(animation);
    if (entry == kAnimationMap.end()) {
        return nullptr;
    }
    // By name, never by index: only mapped values reach the vector.
    for (const auto& record : internal::Animation::BuiltInAnimations) {
        // string_view compares by content, so the literals in the map and in the records need not
        // share storage.
        if (record.name == entry->second) {
            return &record;
        }
    }
    // Reached only when a mapped name has no record with the same name.
    return nullptr;
}

}  // namespace pelix::led
