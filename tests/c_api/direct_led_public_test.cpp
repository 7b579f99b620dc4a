// Runs the C application of direct_led_public_test.c; it answers 0 or the
// line of its first failed check.

#include <gtest/gtest.h>

extern "C" int pelix_test_c_direct_led_stream(void);

namespace {

TEST(DirectLEDFromC, ColourAndTwoFramesOverAnApplicationTable) {
    EXPECT_EQ(pelix_test_c_direct_led_stream(), 0);
}

}  // namespace
