/*
 * Checks that kAnimationMap names exactly the Animation values 1 to 26, in key order and with the
 * expected strings, and that to_c_animation keeps a value's full 16 bits.
 */
#include <gtest/gtest.h>

#include "animation/AnimationMap.hpp"
#include "pelix/animation.hpp"

using pelix::led::Animation;
using pelix::led::kAnimationMap;

namespace {

TEST(AnimationMap, TwentySixNamedValues) {
    EXPECT_EQ(kAnimationMap.size(), 26u);
    // 0 and 27 lie just outside the valid range, so neither has an entry.
    EXPECT_EQ(kAnimationMap.count(static_cast<Animation>(0)), 0u);
    EXPECT_EQ(kAnimationMap.count(static_cast<Animation>(27)), 0u);
    EXPECT_EQ(kAnimationMap.at(Animation::Fill), "Fill");
    EXPECT_EQ(kAnimationMap.at(Animation::TheaterChase), "TheaterChase");
    EXPECT_EQ(kAnimationMap.at(Animation::Larson), "Larson");
    EXPECT_EQ(kAnimationMap.at(Animation::Heartbeat), "Heartbeat");
    // Values run 1..26 without gaps.
    std::uint16_t expected = 1;
    // The loop relies on iteration in ascending key order, so the k-th entry must hold value k.
    for (const auto& [value, name] : kAnimationMap) {
        EXPECT_EQ(static_cast<std::uint16_t>(value), expected++) << name;
    }
}

TEST(AnimationMap, ToCAnimationZeroExtends) {
    EXPECT_EQ(pelix::led::to_c_animation(Animation::Heartbeat), 26);
    // 65535 names no animation, yet it comes back unchanged rather than being rejected or
    // narrowed.
    EXPECT_EQ(pelix::led::to_c_animation(static_cast<Animation>(65535)), 65535);
}

}  // namespace
