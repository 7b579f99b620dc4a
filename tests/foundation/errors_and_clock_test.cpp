/*
 * Checks the C error-string table and the millisecond timestamp, including the freeze the tests
 * use to pin time. Codes 0 to 8 each map to a fixed text by index, and any code outside that
 * range, above or below, gives "Unknown error". A freeze holds until UnfreezeForTesting is called,
 * after which the timestamp reads the steady clock again, so FrozenForTests ends by unfreezing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "foundation/Timing.hpp"
#include "pelix/pelix.h"

using pelix::internal::util::timing::CurrentTimestamp;

namespace {

TEST(ErrorString, EveryCode) {
    const char* texts[] = {"OK",         "Invalid argument", "Invalid handle", "Not connected",
                           "Timeout",    "I/O error",        "Internal error", "Not supported",
                           "Parse error"};
    // Here texts[code] is the expected string for each code, so the array order must follow the
    // error-code numbering.
    for (int code = 0; code <= 8; ++code) {
        EXPECT_STREQ(Pelix_ErrorString(code), texts[code]) << code;
    }
    EXPECT_STREQ(Pelix_ErrorString(9), "Unknown error");
    EXPECT_STREQ(Pelix_ErrorString(-1), "Unknown error");
}

TEST(CurrentTimestamp, MonotonicAndInMilliseconds) {
    const auto a = CurrentTimestamp::GetCurrentTimestampMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto b = CurrentTimestamp::GetCurrentTimestampMs();
    // The lower bound of 19 rather than 20 leaves room for millisecond truncation. The upper bound
    // tells milliseconds from microseconds, which would give a difference near 20000.
    EXPECT_GE(b - a, 19);
    EXPECT_LT(b - a, 10000) << "microseconds would be 20000";
}

// The steady clock in milliseconds, which the unfrozen timestamp reads.
std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TEST(CurrentTimestamp, FrozenForTests) {
    CurrentTimestamp::FreezeForTesting(5000);
    const std::int64_t frozenAt = steadyMs();
    // Reads again and again for at least 3 ms of real steady time, and every read must still give
    // 5000.
    while (steadyMs() < frozenAt + 3) {
        EXPECT_EQ(CurrentTimestamp::GetCurrentTimestampMs(), 5000) << "stays while time passes";
    }
    EXPECT_EQ(CurrentTimestamp::GetCurrentTimestampMs(), 5000);
    // A negative value is accepted, and a second freeze overwrites the first without an unfreeze
    // in between.
    CurrentTimestamp::FreezeForTesting(-7);
    EXPECT_EQ(CurrentTimestamp::GetCurrentTimestampMs(), -7) << "a new freeze replaces the value";

    CurrentTimestamp::UnfreezeForTesting();
    const std::int64_t before = steadyMs();
    const std::int64_t now = CurrentTimestamp::GetCurrentTimestampMs();
    const std::int64_t after = steadyMs();
    // The timestamp lies between two steady-clock readings taken around it, which shows it uses
    // the same clock and the same unit.
    EXPECT_GE(now, before) << "the steady clock again";
    EXPECT_LE(now, after);
}

}  // namespace
