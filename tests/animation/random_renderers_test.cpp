#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "StripFixture.hpp"
#include "animation/AnimationInstance.hpp"
#include "animation/Renderers.hpp"

namespace {

namespace anim = pelix::internal::Animation;
using pelix::internal::domain::Color;
using pelix::test::drawsAfter;
using pelix::test::findSeed;
using pelix::test::Strip;

constexpr Color kFireColor{255, 35, 0};

int byte(int draw) {
    return draw % 256;
}

TEST(FireRenderer, HeatColourTable) {
    const struct {
        int heat;
        Color color;
    } rows[] = {
        {0, {127, 17, 0}},     {50, {201, 17, 0}},     {85, {253, 17, 0}},
        {86, {255, 17, 0}},  // t = 64: the green ramp starts at 0
        {100, {255, 37, 0}},   {170, {255, 143, 0}},   {171, {255, 145, 0}},  // t = 128
        {200, {255, 145, 42}}, {255, {255, 145, 126}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(anim::FireHeatColor(static_cast<std::uint8_t>(row.heat), kFireColor), row.color)
            << row.heat;
    }
}

TEST(FireRenderer, SingleLedDrawsEveryValueInOrder) {
    // Call 1: cooling, spark test (< 120), spark position random8(1), spark
    // size. Call 2: cooling, no spark. The position draw always answers 0 at
    // n = 1, so a renderer that skipped it would take its spark size from the
    // wrong value; the seed makes the two candidates differ.
    const unsigned seed = findSeed(7, [](const std::vector<int>& d) {
        return byte(d[1]) < 120 && d[2] % 95 != d[3] % 95 && byte(d[5]) >= 120;
    });
    const auto d = drawsAfter(seed, 7);
    const int heat1 = 160 + d[3] % 95;
    const int heat2 = heat1 - d[4] % 40;  // 550 / 1 + 2 = 552, low 8 bits 40

    anim::FireRenderer fire;
    Strip strip(1);
    std::srand(seed);
    ASSERT_TRUE(fire(strip.leds(), kFireColor, 1));
    EXPECT_EQ(strip[0], anim::FireHeatColor(static_cast<std::uint8_t>(heat1), kFireColor));
    ASSERT_TRUE(fire(strip.leds(), kFireColor, 1));
    EXPECT_EQ(strip[0], anim::FireHeatColor(static_cast<std::uint8_t>(heat2), kFireColor));
    EXPECT_EQ(std::rand(), d[6]) << "the two calls took more or fewer than six draws";
    EXPECT_TRUE(strip.guardsIntact());
}

TEST(FireRenderer, HeatDriftsUpTheStripInADownwardPass) {
    // n = 4. Call 1 sparks LED 0; call 2 cools and drifts without a spark.
    // A downward pass gives LED 2 two thirds of LED 0's heat and leaves LED 3
    // cold (it reads LED 1 and 2 before they change).
    // Draws: call 1 cools (0-3), sparks (4) at LED d[5] % 4 with size d[6];
    // call 2 cools (7-10) and tests for a spark (11).
    const unsigned seed = findSeed(12, [](const std::vector<int>& d) {
        return byte(d[4]) < 120 && d[5] % 4 == 0 && byte(d[11]) >= 120;
    });
    const auto d = drawsAfter(seed, 12);
    const int spark = 160 + d[6] % 95;
    const int cooled = std::max(0, spark - d[7] % 139);  // 550 / 4 + 2

    anim::FireRenderer fire;
    Strip strip(4);
    std::srand(seed);
    fire(strip.leds(), kFireColor, 4);
    fire(strip.leds(), kFireColor, 4);
    const auto heat = [](int h) {
        return anim::FireHeatColor(static_cast<std::uint8_t>(h), kFireColor);
    };
    EXPECT_EQ(strip.frame(),
              (std::vector<Color>{heat(cooled), heat(0), heat(2 * cooled / 3), heat(0)}));
}

TEST(FireRenderer, ANewLengthStartsFromColdHeat) {
    anim::FireRenderer warmed;
    Strip ten(10), twelve(12);
    for (int i = 0; i < 20; ++i) {
        warmed(ten.leds(), kFireColor, 10);
    }
    std::srand(99);
    warmed(twelve.leds(), kFireColor, 12);

    anim::FireRenderer fresh;
    Strip expected(12);
    std::srand(99);
    fresh(expected.leds(), kFireColor, 12);
    EXPECT_EQ(twelve.frame(), expected.frame());
    EXPECT_TRUE(ten.guardsIntact() && twelve.guardsIntact());
}

TEST(TwinkleRenderer, ATwinkleFadesInStepsOfEightThenGoesDark) {
    // One start (draw < 5) and then 31 calls without another.
    const unsigned seed = findSeed(32, [](const std::vector<int>& d) {
        return byte(d[0]) < 5 &&
               std::all_of(d.begin() + 1, d.end(), [](int v) { return byte(v) >= 5; });
    });
    const Color c{255, 128, 64};
    anim::TwinkleRenderer twinkle;
    Strip strip(1);
    std::srand(seed);
    for (int call = 1; call <= 32; ++call) {
        ASSERT_TRUE(twinkle(strip.leds(), c, 1));
        const int brightness = call <= 29 ? 255 - 8 * call : 0;  // 247, 239, ..., 23, then 0
        EXPECT_EQ(strip[0], c.scale8(static_cast<std::uint8_t>(brightness))) << "call " << call;
    }
    EXPECT_TRUE(strip.guardsIntact());
}

TEST(SparkleRenderer, DimBaseWithSeededSparkles) {
    const Color white = Color::White();
    const Color base{50, 50, 50};
    // LED 0 sparkles with r2 = 0 (153 -> 152 on white), LED 1 stays dim.
    const unsigned low = findSeed(3, [](const std::vector<int>& d) {
        return byte(d[0]) < 8 && byte(d[1]) == 0 && byte(d[2]) >= 8;
    });
    // LED 0 stays dim, LED 1 sparkles with r2 = 255 (255 -> 254).
    const unsigned high = findSeed(3, [](const std::vector<int>& d) {
        return byte(d[0]) >= 8 && byte(d[1]) < 8 && byte(d[2]) == 255;
    });
    const struct {
        unsigned seed;
        std::vector<Color> frame;
    } cases[] = {{low, {Color(152, 152, 152), base}}, {high, {base, Color(254, 254, 254)}}};
    for (const auto& c : cases) {
        Strip strip(2);
        std::srand(c.seed);
        EXPECT_TRUE(anim::RenderSparkle(strip.leds(), white, 0, 2));
        EXPECT_EQ(strip.frame(), c.frame);
        EXPECT_TRUE(strip.guardsIntact());
    }
}

TEST(MeteorRenderer, HeadOverRandomlyFadedTrail) {
    const Color c{200, 100, 0};
    std::vector<Color> before;
    for (int i = 0; i < 10; ++i) {
        before.emplace_back(static_cast<std::uint8_t>(20 * i + 60), 128, 255);
    }
    const auto d = drawsAfter(5, 10);
    std::vector<Color> expected = before;
    for (int i = 0; i < 10; ++i) {
        if (byte(d[i]) > 128) {
            expected[i].fadeLightBy(64);
        }
    }
    expected[0] = expected[1] = expected[2] = c;

    Strip strip(10);
    std::copy(before.begin(), before.end(), strip.leds());
    std::srand(5);
    EXPECT_TRUE(anim::RenderMeteor(strip.leds(), c, 2, 10));
    EXPECT_EQ(strip.frame(), expected);

    // The body stops at the end of the strip, and the head reaches LEDs past
    // 32767 of a long one.
    Strip shortStrip(2);
    anim::RenderMeteor(shortStrip.leds(), c, 3, 2);
    EXPECT_EQ(shortStrip.frame(), (std::vector<Color>{c, c}));
    Strip longStrip(40003);
    anim::RenderMeteor(longStrip.leds(), c, 40002, 40003);
    for (int p = 39998; p <= 40002; ++p) {
        EXPECT_EQ(longStrip[p], c) << p;
    }
    EXPECT_NE(longStrip[39997], c);
    EXPECT_TRUE(strip.guardsIntact() && shortStrip.guardsIntact() && longStrip.guardsIntact());
}

TEST(ConfettiRenderer, ParticleCountFollowsTheLengthAndStaysInside) {
    anim::ConfettiRenderer confetti;
    const struct {
        std::uint16_t n;
        std::size_t particles;
    } lengths[] = {{10, 3}, {60, 20}, {2, 0}, {61, 20}, {9, 3}, {1000, 20}, {0, 0}, {3, 1}};
    for (int round = 0; round < 2; ++round) {
        for (const auto& l : lengths) {
            SCOPED_TRACE(l.n);
            Strip strip(l.n);
            EXPECT_TRUE(confetti(strip.leds(), l.n));
            const auto particles = confetti.particles();
            EXPECT_EQ(particles.size(), l.particles);
            for (const auto& p : particles) {
                EXPECT_LT(p.position, l.n);
                EXPECT_GE(p.hue, 0.0f);
                EXPECT_LE(p.hue, 360.0f);
            }
            EXPECT_TRUE(strip.guardsIntact());
        }
    }
}

TEST(ConfettiRenderer, SameCountShorterStripRebuildsStrayParticles) {
    // 62 then 60 LEDs both keep 20 particles; the seed leaves one of them on
    // LED 60 or 61 after the first call.
    unsigned seed = 0;
    for (unsigned s = 1; s < 1000 && seed == 0; ++s) {
        anim::ConfettiRenderer probe;
        Strip strip(62);
        std::srand(s);
        probe(strip.leds(), 62);
        const auto particles = probe.particles();
        if (std::any_of(particles.begin(), particles.end(),
                        [](const anim::ConfettiParticle& p) { return p.position >= 60; })) {
            seed = s;
        }
    }
    ASSERT_NE(seed, 0u);
    anim::ConfettiRenderer confetti;
    Strip first(62), second(60);
    std::srand(seed);
    confetti(first.leds(), 62);
    confetti(second.leds(), 60);
    const auto particles = confetti.particles();
    EXPECT_EQ(particles.size(), 20u);
    for (const auto& p : particles) {
        EXPECT_LT(p.position, 60);
    }
    EXPECT_TRUE(second.guardsIntact());
}

TEST(ConfettiRenderer, FadesWhatTheBufferHolds) {
    anim::ConfettiRenderer confetti;
    Strip strip(2, Color::White());  // too short for particles
    confetti(strip.leds(), 2);
    EXPECT_EQ(strip.frame(), std::vector<Color>(2, Color(235, 235, 235)));
    confetti(strip.leds(), 2);
    EXPECT_EQ(strip.frame(), std::vector<Color>(2, Color(216, 216, 216)));

    // With particles, every LED but the (at most three) particle LEDs fades.
    Strip lit(10, Color::White());
    confetti(lit.leds(), 10);
    const auto frame = lit.frame();
    EXPECT_GE(std::count(frame.begin(), frame.end(), Color(235, 235, 235)), 7);
}

// The stateful renderers are shared by every caller; overlapping calls with
// different lengths must neither race nor write past either buffer.
TEST(StatefulRenderers, ConcurrentCallersAtDifferentLengths) {
    const std::uint16_t lengths[] = {10, 37};
    const anim::AnimationInstance* records[] = {&anim::Fire, &anim::Twinkle, &anim::Confetti};
    std::vector<std::thread> threads;
    bool intact[2] = {false, false};
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            Strip strip(lengths[t]);
            for (int i = 0; i < 1500; ++i) {
                for (const auto* record : records) {
                    record->render(strip.leds(), record->color, 0, lengths[t]);
                }
            }
            intact[t] = strip.guardsIntact();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_TRUE(intact[0]);
    EXPECT_TRUE(intact[1]);
}

}  // namespace
