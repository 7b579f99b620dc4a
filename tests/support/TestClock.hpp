#pragma once

#include <cstdint>

#include "foundation/Timing.hpp"

namespace pelix::test {

// Freezes the library's millisecond clock for its lifetime, so time windows
// can be tested to the millisecond without sleeping. Time-outs that wait on
// the steady clock (requests) are not affected.
class TestClock {
  public:
    explicit TestClock(std::int64_t startMs = 1'000'000) { set(startMs); }
    ~TestClock() { internal::util::timing::CurrentTimestamp::UnfreezeForTesting(); }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    void set(std::int64_t ms) {
        now_ = ms;
        internal::util::timing::CurrentTimestamp::FreezeForTesting(ms);
    }
    void advance(std::int64_t ms) { set(now_ + ms); }
    std::int64_t now() const { return now_; }

  private:
    std::int64_t now_ = 0;
};

}  // namespace pelix::test
