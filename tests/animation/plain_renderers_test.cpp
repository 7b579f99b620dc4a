/*
 * Tests the stateless animation renderers and the math helpers they use, drawing into guarded
 * Strip buffers. Each renderer takes LEDs, a colour, a state step and an LED count, and returns
 * whether it drew. It must write every LED from 0 to count - 1 and nothing beyond. The table test
 * compares each LED with a '#'/'.' pattern, and the random helpers are checked by replaying rand()
 * after the same seed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "StripFixture.hpp"
#include "animation/AnimationMath.hpp"
#include "animation/Renderers.hpp"

namespace {

namespace anim = pelix::internal::Animation;
using pelix::internal::domain::Color;
using pelix::test::Strip;

using RenderFn = bool (*)(Color*, Color, std::uint16_t, std::uint16_t);

// Expected colours in the table are scaled forms of this one; for example, {100, 50, 0} is it at
// half.
constexpr Color kC{200, 100, 0};

TEST(AnimationHelpers, SaturatingAndScalingMath) {
    EXPECT_EQ(anim::qadd8(200, 100), 255);
    EXPECT_EQ(anim::qadd8(200, 55), 255);
    EXPECT_EQ(anim::qadd8(10, 20), 30);
    EXPECT_EQ(anim::qsub8(10, 20), 0);
    EXPECT_EQ(anim::qsub8(20, 10), 10);
    // scale8 behaves as (a * b) >> 8: 255 * 255 = 65025 gives 254, and 128 * 100 = 12800 gives 50,
    // so full scale does not keep 255.
    EXPECT_EQ(anim::scale8(255, 255), 254);
    EXPECT_EQ(anim::scale8(128, 100), 50);
    EXPECT_EQ(anim::scale8(0, 255), 0);
}

TEST(AnimationHelpers, RandomHelpersUseOneDrawEach) {
    const auto draws = pelix::test::drawsAfter(7, 6);
    std::srand(7);
    EXPECT_EQ(anim::random8(), draws[0] % 256);
    // An argument of 0 means the full range, masked to the low byte or to 16 bits, instead of a
    // modulo by zero.
    EXPECT_EQ(anim::random8(0), draws[1] & 0xFF);
    EXPECT_EQ(anim::random8(95), draws[2] % 95);
    EXPECT_EQ(anim::random16(0), draws[3] & 0xFFFF);
    EXPECT_EQ(anim::random16(1000), draws[4] % 1000);
    EXPECT_EQ(anim::random8(), draws[5] % 256);
}

TEST(AnimationHelpers, FloatToChannelKeepsLowByteAndNeverCastsOutOfRange) {
    // TruncToU8 keeps the low byte of the truncated value: 300.0 becomes 300 - 256 = 44 and 256.5
    // becomes 0, while negatives, huge values and NaN give 0.
    EXPECT_EQ(anim::TruncToU8(254.99), 254);
    EXPECT_EQ(anim::TruncToU8(256.5), 0);
    EXPECT_EQ(anim::TruncToU8(300.0), 44);
    EXPECT_EQ(anim::TruncToU8(-0.5), 0);
    EXPECT_EQ(anim::TruncToU8(1e30), 0);
    EXPECT_EQ(anim::TruncToU8(std::nan("")), 0);
    EXPECT_EQ(anim::RoundToU8(127.5f), 128);
    EXPECT_EQ(anim::RoundToU8(2.5f), 3);  // halves away from zero, not to even
}

TEST(AnimationHelpers, RainbowCircularWalksTheHueCircle) {
    Strip strip(4);
    anim::fill_rainbow_circular(strip.leds(), std::uint16_t{4}, 10);
    // The hue of LED k is 10 plus the high byte of k * 16383, where 16383 is 65535 / 4; for
    // example, 16383 >> 8 = 63 gives 73.
    const int hues[] = {10, 73, 137, 201};  // step 16383
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(strip[i], Color::FromHSV(hues[i], 240, 255)) << i;
    }
    // Reversed, k = 1 gives 65536 - 16383 = 49153, whose high byte 192 plus 10 is 202.
    Strip reversed(4);
    anim::fill_rainbow_circular(reversed.leds(), 4, 10, true);
    const int back[] = {10, 202, 138, 74};  // acc 65536 - k * 16383, high byte
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(reversed[i], Color::FromHSV(back[i], 240, 255)) << i;
    }
    // A count whose low 16 bits are 0 walks with step 0 rather than dividing by 0.
    std::vector<Color> big(65536);
    anim::fill_rainbow_circular(big.data(), 65536, 5, false);
    // With step 0, the last of the 65536 LEDs still has the start hue 5.
    EXPECT_EQ(big[65535], Color::FromHSV(5, 240, 255));
    // A null buffer with count 0 must return without touching memory.
    anim::fill_rainbow_circular(nullptr, 0, 5, false);
    EXPECT_TRUE(strip.guardsIntact() && reversed.guardsIntact());
}

// Pattern characters: '#' is the row's colour, '.' black.
struct Row {
    // Label shown by SCOPED_TRACE when a row fails.
    const char* name;
    RenderFn render;
    // Animation step passed to the renderer.
    std::uint16_t state;
    // Its length is also the strip length the row draws.
    std::string pattern;
    // Expected colour of every '#' LED.
    Color on;
};

// Chase lights a five-LED window from state - 5 to state - 1, clipped to the strip: state 7 lights
// LEDs 2 to 6, state 14 only LED 9, and state 15 or more none. TheaterChase lights LED i when (i +
// state) % 3 == 0. Stripes alternates blocks of three with period 2. AlternateBreathe lights even
// LEDs below state 512 and odd ones from 512, where 612 matches 100.
const Row kRows[] = {
    {"Fill", anim::RenderFill, 7, "#####", kC},
    {"Blink 0", anim::RenderBlink, 0, "###", kC},
    {"Blink 1", anim::RenderBlink, 1, "...", kC},
    {"Breathe 0", anim::RenderBreathe, 0, "...", kC},
    {"Breathe 100", anim::RenderBreathe, 100, "###", {78, 39, 0}},
    {"Breathe 300", anim::RenderBreathe, 300, "###", {164, 82, 0}},
    {"Breathe 511", anim::RenderBreathe, 511, "...", kC},
    {"FadeIn 0", anim::RenderFadeIn, 0, "...", kC},
    {"FadeIn 255", anim::RenderFadeIn, 255, "###", kC},
    {"FadeIn 256", anim::RenderFadeIn, 256, "...", kC},
    {"FadeOut 128", anim::RenderFadeOut, 128, "###", {100, 50, 0}},
    {"FadeOut 0", anim::RenderFadeOut, 0, "###", kC},
    {"AlternateBreathe 100", anim::RenderAlternateBreathe, 100, "#.#.#", {78, 39, 0}},
    {"AlternateBreathe 400", anim::RenderAlternateBreathe, 400, "#.#.#", {86, 43, 0}},
    {"AlternateBreathe 0", anim::RenderAlternateBreathe, 0, "#.#.#", kC},
    {"AlternateBreathe 512", anim::RenderAlternateBreathe, 512, ".#.#.", kC},
    {"AlternateBreathe 612", anim::RenderAlternateBreathe, 612, ".#.#.", {78, 39, 0}},
    {"GrowingBreathe 128", anim::RenderGrowingBreathe, 128, "#####.....", {100, 50, 0}},
    {"GrowingBreathe 0", anim::RenderGrowingBreathe, 0, "..........", kC},
    {"GrowingBreathe 255", anim::RenderGrowingBreathe, 255, "##########", {199, 99, 0}},
    // 0.75 * 2 = 1.5 rounds away from zero to 2: both LEDs, faded by 64.
    {"GrowingBreathe n2 192", anim::RenderGrowingBreathe, 192, "##", {150, 75, 0}},
    {"GrowingBreathe n3 128", anim::RenderGrowingBreathe, 128, "##.", {100, 50, 0}},
    {"RainbowCycle 300", anim::RenderRainbowCycle, 300, "###", Color::FromHSV(44, 255, 255)},
    {"Chase 0", anim::RenderChase, 0, "..........", kC},
    {"Chase 1", anim::RenderChase, 1, "#.........", kC},
    {"Chase 5", anim::RenderChase, 5, "#####.....", kC},
    {"Chase 7", anim::RenderChase, 7, "..#####...", kC},
    {"Chase 14", anim::RenderChase, 14, ".........#", kC},
    {"Chase 15", anim::RenderChase, 15, "..........", kC},
    {"Chase 65535", anim::RenderChase, 65535, "..........", kC},
    {"TheaterChase 0", anim::RenderTheaterChase, 0, "#..#..#..#", kC},
    {"TheaterChase 1", anim::RenderTheaterChase, 1, "..#..#..#.", kC},
    {"TheaterChase 2", anim::RenderTheaterChase, 2, ".#..#..#..", kC},
    {"Stripes 0", anim::RenderStripes, 0, "###...###...", kC},
    {"Stripes 1", anim::RenderStripes, 1, "...###...###", kC},
    {"Stripes 2", anim::RenderStripes, 2, "###...###...", kC},
};

TEST(PlainRenderers, ValueTables) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        // Any previous contents must be overwritten.
        Strip strip(row.pattern.size(), Color(9, 9, 9));
        EXPECT_TRUE(row.render(strip.leds(), kC, row.state, strip.count()));
        for (std::size_t i = 0; i < row.pattern.size(); ++i) {
            EXPECT_EQ(strip[i], row.pattern[i] == '#' ? row.on : Color::Black()) << "LED " << i;
        }
        // Catches any write past LED n - 1 or before LED 0.
        EXPECT_TRUE(strip.guardsIntact());
    }
}

TEST(PlainRenderers, RainbowRollStartsAtTheStateHue) {
    Strip strip(4);
    // State 10 is the start hue, giving the same hues as fill_rainbow_circular from 10.
    EXPECT_TRUE(anim::RenderRainbowRoll(strip.leds(), kC, 10, 4));
    const int hues[] = {10, 73, 137, 201};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(strip[i], Color::FromHSV(hues[i], 240, 255)) << i;
    }
    // Only the low 8 bits of the state are the hue.
    Strip wrapped(4);
    // 266 = 256 + 10, so it must draw the same frame as state 10.
    anim::RenderRainbowRoll(wrapped.leds(), kC, 266, 4);
    EXPECT_EQ(wrapped.frame(), strip.frame());
}

TEST(PlainRenderers, NoneAndBlinkBeyondItsStatesDrawNothing) {
    const struct {
        RenderFn render;
        std::uint16_t state;
    } cases[] = {{anim::RenderNone, 0}, {anim::RenderBlink, 2}, {anim::RenderBlink, 65535}};
    // RenderNone, and Blink at state 2 or above, must return false and leave the prefilled LEDs
    // and the guards untouched.
    for (const auto& c : cases) {
        Strip strip(5, Color(7, 8, 9));
        EXPECT_FALSE(c.render(strip.leds(), kC, c.state, strip.count()));
        EXPECT_EQ(strip.frame(), std::vector<Color>(5, Color(7, 8, 9)));
        EXPECT_TRUE(strip.guardsIntact());
    }
}

TEST(PlainRenderers, ChaseEndsAndWritesEveryLedOfTheLongestStrip) {
    // With a 16-bit loop index this call never returned.
    Strip strip(65535, Color(9, 9, 9));
    // 65535 is the largest count a uint16_t holds. By the table's window rule, state 100 lights
    // LEDs 95 to 99 and blackens all the others.
    EXPECT_TRUE(anim::RenderChase(strip.leds(), kC, 100, strip.count()));
    for (std::size_t k = 0; k < 65535; ++k) {
        const bool lit = k >= 95 && k <= 99;
        // ASSERT stops at the first mismatch instead of reporting up to 65535 failures.
        ASSERT_EQ(strip[k], lit ? kC : Color::Black()) << k;
    }
    EXPECT_TRUE(strip.guardsIntact());
}

}  // namespace
