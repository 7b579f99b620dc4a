// Every record's renderer against the contract: LEDs 0 to n - 1 only, a null
// buffer of length 0 untouched, and (for the renderers without randomness or
// memory) a frame that does not depend on what the buffer held.

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "StripFixture.hpp"
#include "animation/AnimationInstance.hpp"

namespace {

using pelix::internal::Animation::AnimationInstance;
using pelix::internal::Animation::BuiltInAnimations;
using pelix::internal::domain::Color;
using pelix::test::Strip;

// Renderers whose frame can depend on the LEDs' previous contents or on randomness; for them the
// test does not compare two frames drawn from different starting buffers.
bool readsBufferOrRandom(std::string_view name) {
    return name == "Sparkle" || name == "Fire" || name == "Twinkle" || name == "Meteor" ||
           name == "Confetti";
}

// The value render must return: false only for NONE, and for Blink at state 2 or above, past its
// two states. Every other record reports a drawn frame even beyond its state count.
bool drawsAFrame(std::string_view name, std::uint16_t state) {
    return !(name == "NONE" || (name == "Blink" && state >= 2));
}

// Probes the first two states, the last valid one, the first one past the end, and the largest.
// For Breathe, with 512 states, that gives 0, 1, 511, 512 and 65535.
std::vector<std::uint16_t> statesOf(const AnimationInstance& record) {
    return {0, 1, static_cast<std::uint16_t>(record.stateCount - 1), record.stateCount, 65535};
}

// A null buffer of length 0 must not be touched, yet render must still report whether it would
// draw.
TEST(RendererSweep, NullBufferWithNoLeds) {
    for (const AnimationInstance& record : BuiltInAnimations) {
        for (std::uint16_t state : statesOf(record)) {
            EXPECT_EQ(record.render(nullptr, record.color, state, 0),
                      drawsAFrame(record.name, state))
                << record.name << " state " << state;
        }
    }
}

TEST(RendererSweep, WritesOnlyItsLedsAndIgnoresOldContents) {
    const std::uint16_t lengths[] = {1, 2, 3, 10, 61};
    const Color before1{17, 34, 51}, before2{250, 3, 128};
    for (const AnimationInstance& record : BuiltInAnimations) {
        for (std::uint16_t n : lengths) {
            for (std::uint16_t state : statesOf(record)) {
                SCOPED_TRACE(::testing::Message()
                             << record.name << " n " << n << " state " << state);
                // The two strips differ only in what their LEDs held before rendering.
                Strip a(n, before1), b(n, before2);
                const bool drewA = record.render(a.leds(), record.color, state, n);
                const bool drewB = record.render(b.leds(), record.color, state, n);
                EXPECT_TRUE(a.guardsIntact());
                EXPECT_TRUE(b.guardsIntact());
                EXPECT_EQ(drewA, drawsAFrame(record.name, state));
                // Whether a frame is drawn must not depend on the buffer's old contents either.
                EXPECT_EQ(drewB, drewA);
                if (!drewA) {
                    // A renderer that draws nothing must leave every LED as it was.
                    EXPECT_EQ(a.frame(), std::vector<Color>(n, before1));
                } else if (!readsBufferOrRandom(record.name)) {
                    EXPECT_EQ(a.frame(), b.frame());
                }
            }
        }
    }
}

// The longest strip at the extreme states: any 32-bit overflow or stray index
// shows under the sanitizers.
TEST(RendererSweep, LongestStripAtExtremeStates) {
    constexpr std::uint16_t kMax = 65535;
    for (const AnimationInstance& record : BuiltInAnimations) {
        // State 0, the first state past the record's count, and the largest state.
        for (std::uint16_t state : {std::uint16_t{0}, record.stateCount, kMax}) {
            SCOPED_TRACE(::testing::Message() << record.name << " state " << state);
            Strip strip(kMax);
            EXPECT_EQ(record.render(strip.leds(), record.color, state, kMax),
                      drawsAFrame(record.name, state));
            EXPECT_TRUE(strip.guardsIntact());
        }
    }
}

}  // namespace
