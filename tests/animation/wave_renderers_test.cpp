/*
 * Pins exact frames of the wave, scanner, comet, heartbeat, ripple, lava and plasma renderers.
 * Most expectations are written as one brightness per LED. The scaled helper turns these into the
 * test colour kC passed through scale8. They are compared with what render draws into a Strip
 * pre-filled with (9, 9, 9), and each render call also checks that the renderer reported a frame
 * and wrote nothing outside the strip. Long Scanner and Larson strips are checked by locating the
 * single full-brightness LED. Ripple, Lava and Plasma are checked by whole colours.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "StripFixture.hpp"
#include "animation/Renderers.hpp"

namespace wave_renderers_test {

namespace anim = pelix::internal::Animation;
using pelix::internal::domain::Color;
using pelix::test::Strip;

using RenderFn = bool (*)(Color*, Color, std::uint16_t, std::uint16_t);

// Distinct channels, with red at 255 so that every brightness but 0 and 1
// shows in the result.
constexpr Color kC{255, 128, 64};

// Stands for the colour itself, unscaled (the comet's head).
constexpr int kHead = -1;

// kHead entries become kC itself and every other entry becomes kC.scale8 of that brightness,
// giving the frame a row expects.
std::vector<Color> scaled(const std::vector<int>& brightness) {
    std::vector<Color> out;
    for (int b : brightness) {
        out.push_back(b == kHead ? kC : kC.scale8(static_cast<std::uint8_t>(b)));
    }
    return out;
}

std::vector<Color> render(RenderFn fn, std::uint16_t state, std::uint16_t n, Color c = kC) {
    // None of the expected frames holds (9, 9, 9), so an LED the renderer leaves alone shows up as
    // a mismatch.
    Strip strip(n, Color(9, 9, 9));
    EXPECT_TRUE(fn(strip.leds(), c, state, n));
    EXPECT_TRUE(strip.guardsIntact());
    return strip.frame();
}

struct BrightnessRow {
    const char* name;
    RenderFn render;
    std::uint16_t state;
    std::vector<int> brightness;  // one per LED
};

TEST(WaveRenderers, BrightnessTables) {
    // SineRoll at 60, one past its 60 states, repeats state 0, and Wave at 90 is Wave at 0 moved
    // one LED towards the start. On ten LEDs, Comet at state 3 and state 12 puts the head at LED 3
    // and LED 2, with the tail trailing behind it and wrapping past LED 0 to the far end.
    const BrightnessRow rows[] = {
        {"SineRoll 0", anim::RenderSineRoll, 0, {127, 140, 154, 166, 179, 191, 202, 212}},
        {"SineRoll 60", anim::RenderSineRoll, 60, {127, 140, 154, 166, 179, 191, 202, 212}},
        {"Wave 0", anim::RenderWave, 0, {127, 255, 127, 0, 127, 255, 127, 0}},
        {"Wave 90", anim::RenderWave, 90, {255, 127, 0, 127, 255, 127, 0, 127}},
        {"Pulse 0", anim::RenderPulse, 0, {128, 250, 201, 52, 6, 128, 6, 52, 201, 250}},
        {"Pulse 64", anim::RenderPulse, 64, {255, 165, 23, 25, 167, 255, 167, 25, 23, 165}},
        {"Pulse n1", anim::RenderPulse, 64, {255}},
        {"Larson 12", anim::RenderLarson, 12, {2, 11, 34, 82, 154, 225, 255, 225, 154, 82}},
        {"Larson 0", anim::RenderLarson, 0, {255, 225, 154, 82, 34, 11, 2, 0, 0, 0}},
        {"Larson 65535", anim::RenderLarson, 65535, {82, 154, 225, 255, 225, 154, 82, 34, 11, 2}},
        {"Larson n1", anim::RenderLarson, 7, {255}},
        {"Scanner n1", anim::RenderScanner, 2, {255}},
        {"Scanner n1 max", anim::RenderScanner, 65535, {255}},
        {"Comet 3", anim::RenderComet, 3, {87, 125, 179, kHead, 0, 15, 21, 30, 43, 61}},
        {"Comet 12", anim::RenderComet, 12, {125, 179, kHead, 0, 15, 21, 30, 43, 61, 87}},
        {"Comet n3", anim::RenderComet, 0, {kHead, 125, 179}},
        {"Comet n1", anim::RenderComet, 5, {179}},
    };
    for (const BrightnessRow& row : rows) {
        SCOPED_TRACE(row.name);
        const auto n = static_cast<std::uint16_t>(row.brightness.size());
        EXPECT_EQ(render(row.render, row.state, n), scaled(row.brightness));
    }
}

TEST(WaveRenderers, HeartbeatBeatsTwicePerSixtyStates) {
    // The first beat peaks at 255 in state 4 and the second at 204 in state 15; unlisted entries
    // are zero by aggregate initialisation.
    const int beat[60] = {0, 97, 180, 235, 255, 235, 180, 97,  0,
                          0, 0,  0,   0,   102, 176, 204, 176, 102};  // 18 to 59 rest at 0
    for (int s = 0; s < 60; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(render(anim::RenderHeartbeat, static_cast<std::uint16_t>(s), 3),
                  scaled({beat[s], beat[s], beat[s]}));
    }
    // States 64 and 124 both reduce to state 4 modulo 60, the first beat's peak, so the cycle
    // repeats past its 60 states.
    EXPECT_EQ(render(anim::RenderHeartbeat, 64, 2), scaled({255, 255}));
    EXPECT_EQ(render(anim::RenderHeartbeat, 124, 2), scaled({255, 255}));
}

TEST(WaveRenderers, ScannerSweepsThereAndBackOverItsStates) {
    // n = 10: P = 18, T = 12.
    const int eye[12] = {0, 1, 3, 4, 6, 7, 9, 8, 6, 5, 3, 2};
    // Brightness indexed by an LED's distance from the eye.
    const int byDistance[] = {255, 225, 155, 83, 35, 11, 3, 1, 0, 0};
    // Running 24 states covers the cycle twice, so state 12 must repeat state 0. For example, at
    // state 2 the eye is at LED 3 and LED 0 gets 83.
    for (int s = 0; s < 24; ++s) {
        SCOPED_TRACE(s);
        std::vector<int> expected;
        for (int i = 0; i < 10; ++i) {
            expected.push_back(byDistance[std::abs(i - eye[s % 12])]);
        }
        EXPECT_EQ(render(anim::RenderScanner, static_cast<std::uint16_t>(s), 10), scaled(expected));
    }
}

// The one LED at full brightness, or -1 when there is not exactly one.
long eyeOf(const std::vector<Color>& frame) {
    long eye = -1;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        if (frame[i] == kC.scale8(255)) {
            if (eye != -1) {
                return -1;
            }
            eye = static_cast<long>(i);
        }
    }
    return eye;
}

// Each case names the LED that must hold the only full-brightness value at a given state on a
// strip of 32768 or more LEDs. For instance, Scanner on 32768 LEDs at state 16385 has its eye on
// the last LED, 32767.
TEST(WaveRenderers, ScannerAndLarsonReachTheWholeLongStrip) {
    // 16-bit periods divided by zero at 32769 and kept the eye off the far
    // end of longer strips.
    const struct {
        const char* name;
        RenderFn render;
        std::uint16_t n;
        std::uint16_t state;
        long eye;
    } cases[] = {
        {"Scanner 32768 mid", anim::RenderScanner, 32768, 16385, 32767},
        {"Scanner 32769 last", anim::RenderScanner, 32769, 32770, 2},
        {"Scanner 32769 mid", anim::RenderScanner, 32769, 16385, 32767},
        {"Scanner 40000 far end", anim::RenderScanner, 40000, 20001, 39999},
        {"Scanner 40000 last", anim::RenderScanner, 40000, 40001, 2},
        {"Scanner 40000 max", anim::RenderScanner, 40000, 65535, 28936},
        {"Larson 32769 end", anim::RenderLarson, 32769, 32768, 32768},
        {"Larson 32769 back", anim::RenderLarson, 32769, 65535, 1},
        {"Larson 40000 end", anim::RenderLarson, 40000, 39999, 39999},
        {"Larson 40000 back", anim::RenderLarson, 40000, 65535, 14463},
        {"Larson 65535 max", anim::RenderLarson, 65535, 65535, 65533},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(eyeOf(render(c.render, c.state, c.n)), c.eye);
    }
}

TEST(WaveRenderers, RippleRingsKeepTheBrighterValue) {
    // Red channel 0: no reading back, the ring simply overwrites.
    const Color teal{0, 206, 209};
    // bg is what every LED away from a ring holds; full, near and far are a ring's centre and its
    // neighbours one and two LEDs out.
    const Color bg{0, 20, 20}, full{0, 205, 208}, near{0, 136, 138}, far{0, 68, 69};
    std::vector<Color> state0(20, bg);
    state0[10] = full;
    state0[9] = state0[11] = near;
    state0[8] = state0[12] = far;
    EXPECT_EQ(render(anim::RenderRipple, 0, 20, teal), state0);
    // At state 5 the ring has grown to radius 5 around LED 10, lighting LEDs 5 and 15.
    std::vector<Color> state5(20, bg);
    state5[5] = state5[15] = full;
    state5[4] = state5[6] = state5[14] = state5[16] = near;
    state5[3] = state5[7] = state5[13] = state5[17] = far;
    EXPECT_EQ(render(anim::RenderRipple, 5, 20, teal), state5);

    // n = 7, state 2: rings at radius 2 and 0; at LEDs 1 and 5 the second
    // ring (intensity 1/3) meets the first one's full value, which stays
    // (199 / 200 of it, read back from the red channel).
    const Color warm{200, 100, 50};
    const Color twoThirds{132, 66, 33};
    EXPECT_EQ(render(anim::RenderRipple, 2, 7, warm), (std::vector<Color>{twoThirds,
                                                                          {198, 99, 49},
                                                                          twoThirds,
                                                                          {199, 99, 49},
                                                                          twoThirds,
                                                                          {198, 99, 49},
                                                                          twoThirds}));
}

TEST(WaveRenderers, LavaAndPlasmaColours) {
    // Lava at state 0 on one LED: with (255, 80, 0) the green channel drops from 80 to 29. With
    // white the three channels come out unequal, so the result is not the input colour scaled
    // evenly.
    EXPECT_EQ(render(anim::RenderLava, 0, 1, Color(255, 80, 0)),
              std::vector<Color>{Color(138, 29, 0)});
    EXPECT_EQ(render(anim::RenderLava, 0, 1, Color::White()),
              std::vector<Color>{Color(138, 94, 47)});
    // (75, 0, 130): hue 274.6, saturation 100.
    EXPECT_EQ(render(anim::RenderPlasma, 0, 1, Color(75, 0, 130)),
              std::vector<Color>{Color::FromHSV(195, 255, 198)});
    // Grey has no hue and no saturation; the saturation floor is 50%.
    const auto grey = render(anim::RenderPlasma, 0, 1, Color(90, 90, 90));
    // Grey comes out with hue 0 and the same value, 198, as the coloured case.
    EXPECT_EQ(grey, std::vector<Color>{Color::FromHSV(0, 128, 198)});
}

}  // namespace wave_renderers_test
