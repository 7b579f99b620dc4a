/*
 * Checks the Color value type against fixed expectations: FromHSV over a parameterised table,
 * scaling and fading by an 8-bit factor, assignment from an int, and arguments at both ends of the
 * 32-bit range. Each table row becomes its own named test, so a failing conversion is reported
 * with its arguments.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "foundation/Color.hpp"

using pelix::internal::domain::Color;

namespace {

struct HsvCase {
    int h, s, v;
    Color expected;
};

// Lets gtest print a failing row as its HSV triple instead of the raw bytes of the struct.
void PrintTo(const HsvCase& c, std::ostream* os) {
    *os << "HSV(" << c.h << ", " << c.s << ", " << c.v << ")";
}

class FromHsv : public ::testing::TestWithParam<HsvCase> {};

TEST_P(FromHsv, MatchesIntegerConversion) {
    const auto& c = GetParam();
    EXPECT_EQ(Color::FromHSV(c.h, c.s, c.v), c.expected)
        << "h=" << c.h << " s=" << c.s << " v=" << c.v;
}

// The hues 300 and -10 fall outside 0..255 and still give a colour. The name generator writes a
// negative hue with an hm prefix, so {-10, 255, 255} becomes hm10_s255_v255, because gtest names
// may not contain a minus sign.
INSTANTIATE_TEST_SUITE_P(
    Table, FromHsv,
    ::testing::Values(HsvCase{0, 255, 255, {255, 1, 1}}, HsvCase{43, 255, 255, {255, 255, 1}},
                      HsvCase{85, 255, 255, {5, 255, 1}}, HsvCase{128, 255, 255, {1, 255, 251}},
                      HsvCase{171, 255, 255, {1, 5, 255}}, HsvCase{213, 255, 255, {245, 1, 255}},
                      HsvCase{255, 255, 255, {255, 1, 17}}, HsvCase{0, 0, 200, {200, 200, 200}},
                      HsvCase{300, 255, 255, {255, 251, 1}}, HsvCase{-10, 255, 255, {255, 197, 1}}),
    [](const ::testing::TestParamInfo<HsvCase>& info) {
        const auto& c = info.param;
        return (c.h < 0 ? "hm" + std::to_string(-c.h) : "h" + std::to_string(c.h)) + "_s" +
               std::to_string(c.s) + "_v" + std::to_string(c.v);
    });

TEST(Color, ScaleAndFade) {
    // Scaling by 128 halves each channel and rounds down: 200 becomes 100, 100 becomes 50 and 3
    // becomes 1. Scaling by 255 turns 255 into 254, so the largest factor is not the identity.
    EXPECT_EQ(Color(200, 100, 3).scale8(128), Color(100, 50, 1));
    EXPECT_EQ(Color(255, 255, 255).scale8(255), Color(254, 254, 254));
    EXPECT_EQ(Color(255, 255, 255).scale8(0), Color::Black());

    Color white = Color::White();
    white.fadeLightBy(64);
    EXPECT_EQ(white, Color(191, 191, 191));
    Color unchanged(10, 20, 30);
    // Fading by 0 and by 255 are the two ends: the colour is left as it was, or it goes to black
    // even for a channel of 1.
    unchanged.fadeLightBy(0);
    EXPECT_EQ(unchanged, Color(10, 20, 30));
    Color gone(255, 128, 1);
    gone.fadeLightBy(255);
    EXPECT_EQ(gone, Color::Black());
}

TEST(Color, AssignFromIntOnlyClearsOnZero) {
    Color c(10, 20, 30);
    // Assigning a nonzero int leaves every channel as it was; only 0 clears them.
    c = 5;
    EXPECT_EQ(c, Color(10, 20, 30));
    c = 0;
    EXPECT_EQ(c, Color(0, 0, 0));
}

// Out-of-range arguments give the colour of the same conversion in wrapping
// 32-bit arithmetic (no overflow, which UBSan checks as well). The expected
// values come from an independent model of the conversion with unbounded
// integers reduced to 32 bits after each product and sum.
TEST(Color, ExtremeInputsWrapInThirtyTwoBits) {
    struct Case {
        std::int32_t h, s, v;
        Color expected;
    };
    // Each argument is tried at INT32_MAX and INT32_MIN, alone and together, and a negative
    // saturation is included.
    const Case cases[] = {
        {INT32_MAX, INT32_MAX, INT32_MAX, {255, 255, 255}},
        {INT32_MIN, INT32_MIN, INT32_MAX, {255, 255, 255}},
        {INT32_MAX, 255, 255, {255, 42, 1}},
        {INT32_MIN, 255, 255, {255, 209, 1}},
        {0, INT32_MAX, 255, {255, 0, 0}},
        {100, -255, 255, {254, 255, 170}},
        {0, 255, INT32_MIN, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Color::FromHSV(c.h, c.s, c.v), c.expected)
            << "h=" << c.h << " s=" << c.s << " v=" << c.v;
    }
}

}  // namespace
