#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/Timing.hpp"
#include "pelix/pelix.h"

using pelix::internal::util::timing::CurrentTimestamp;

namespace {

TEST(ErrorString, EveryCode) {
    const char* texts[] = {"OK",         "Invalid argument", "Invalid handle", "Not connected",
                           "Timeout",    "I/O error",        "Internal error", "Not supported",
                           "Parse error"};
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
    EXPECT_GE(b - a, 19);
    EXPECT_LT(b - a, 2000);
}

TEST(CurrentTimestamp, FrozenForTests) {
    CurrentTimestamp::FreezeForTesting(5000);
    EXPECT_EQ(CurrentTimestamp::GetCurrentTimestampMs(), 5000);
    CurrentTimestamp::UnfreezeForTesting();
    EXPECT_NE(CurrentTimestamp::GetCurrentTimestampMs(), 5000);
}

}  // namespace
