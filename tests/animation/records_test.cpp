/*
 * Checks the animation lookup and the built-in record vector against a fixed table. Each row names
 * an Animation value and the record GetAnimationInstance must return for it, and rows with an
 * empty name (0, 27 and 65535) expect null. For every other row the returned pointer must be the
 * BuiltInAnimations element at that same index, so vector index and enum value must agree. A
 * second test pins the vector's size and its first and last records, NONE and Stripes, which the
 * lookup never hands out.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "animation/AnimationInstance.hpp"
#include "animation/AnimationMap.hpp"

namespace {

using pelix::internal::Animation::AnimationInstance;
using pelix::internal::Animation::BuiltInAnimations;
using pelix::internal::domain::Color;
using pelix::led::Animation;
using pelix::led::GetAnimationInstance;
using pelix::led::kAnimationMap;

// Colour most records carry; the static_assert in the vector test ties it to
// kDefaultAnimationColor, so changing either one alone fails the build.
constexpr Color kDflt{0, 0, 240};

// One row per probed Animation value; the fields after the name are compared only when the name is
// not empty.
struct Expected {
    std::uint16_t value;
    std::string_view name;  // empty: the lookup answers null
    std::uint32_t stateMode;
    std::uint16_t stateCount;
    std::uint16_t delayMs;
    Color color;
};

// Every value the lookup may be asked about, with the record it must give.
const Expected kRecords[] = {
    {0, {}, 0, 0, 0, {}},
    {1, "Fill", 0, 1, 20000, kDflt},
    {2, "Blink", 0, 2, 1000, kDflt},
    {3, "Breathe", 0, 512, 5, kDflt},
    {4, "RainbowRoll", 0, 256, 10, kDflt},
    {5, "SineRoll", 0, 60, 5, kDflt},
    {6, "Chase", 1, 5, 25, kDflt},
    {7, "FadeIn", 0, 256, 5, kDflt},
    {8, "FadeOut", 0, 256, 5, kDflt},
    {9, "RainbowCycle", 0, 256, 10, kDflt},
    {10, "AlternateBreathe", 0, 1024, 10, kDflt},
    {11, "GrowingBreathe", 0, 256, 10, kDflt},
    {12, "Comet", 1, 1, 75, {138, 43, 226}},
    {13, "Sparkle", 0, 100, 150, {255, 255, 255}},
    {14, "Fire", 0, 256, 40, {255, 35, 0}},
    {15, "Scanner", 1, 2, 60, {255, 0, 0}},
    {16, "TheaterChase", 0, 3, 150, {255, 0, 255}},
    {17, "Twinkle", 0, 256, 20, {255, 255, 0}},
    {18, "Meteor", 1, 1, 30, kDflt},
    {19, "Wave", 0, 360, 10, {0, 100, 255}},
    {20, "Pulse", 0, 256, 8, {255, 20, 147}},
    {21, "Larson", 1, 2, 20, kDflt},
    {22, "Ripple", 0, 360, 75, {0, 206, 209}},
    {23, "Confetti", 0, 200, 30, {255, 215, 0}},
    {24, "Lava", 0, 360, 50, {255, 80, 0}},
    {25, "Plasma", 0, 360, 20, {75, 0, 130}},
    {26, "Heartbeat", 0, 60, 30, {255, 0, 0}},
    {27, {}, 0, 0, 0, {}},
    {65535, {}, 0, 0, 0, {}},
};

TEST(AnimationRecords, LookupGivesTheMappedRecordWithItsDefaults) {
    for (const Expected& e : kRecords) {
        SCOPED_TRACE(e.value);
        // Values past the last animation, such as 27 and 65535, are cast in as well, and the
        // lookup must answer null for them.
        const AnimationInstance* record = GetAnimationInstance(static_cast<Animation>(e.value));
        if (e.name.empty()) {
            EXPECT_EQ(record, nullptr);
            continue;
        }
        ASSERT_NE(record, nullptr);
        // Pointer identity: the lookup must hand out the vector element itself, not a copy, and
        // the element must sit at the index equal to the value.
        EXPECT_EQ(record, &BuiltInAnimations.at(e.value));
        EXPECT_EQ(record->name, e.name);
        // The record's name must also match the name map's entry for the same value, which keeps
        // the two tables in step.
        EXPECT_EQ(record->name, kAnimationMap.at(static_cast<Animation>(e.value)));
        EXPECT_EQ(record->stateMode, e.stateMode);
        EXPECT_EQ(record->stateCount, e.stateCount);
        EXPECT_EQ(record->delayMs, e.delayMs);
        EXPECT_EQ(record->color, e.color);
        EXPECT_TRUE(static_cast<bool>(record->render));
    }
}

TEST(AnimationRecords, VectorHoldsNoneFirstAndStripesLast) {
    // ASSERT rather than EXPECT, so that front and back are read only when the size is as
    // expected.
    ASSERT_EQ(BuiltInAnimations.size(), 28u);
    const AnimationInstance& none = BuiltInAnimations.front();
    EXPECT_EQ(none.name, "NONE");
    EXPECT_EQ(none.stateCount, 1);
    // 65535 is the largest value delayMs can hold.
    EXPECT_EQ(none.delayMs, 65535);
    EXPECT_EQ(none.color, Color(0, 0, 0));
    const AnimationInstance& stripes = BuiltInAnimations.back();
    EXPECT_EQ(stripes.name, "Stripes");
    EXPECT_EQ(stripes.stateMode, 0u);
    EXPECT_EQ(stripes.stateCount, 200);
    EXPECT_EQ(stripes.delayMs, 30);
    EXPECT_EQ(stripes.color, kDflt);
    static_assert(pelix::internal::Constants::ColorConstants::kDefaultAnimationColor == kDflt);
}

}  // namespace
