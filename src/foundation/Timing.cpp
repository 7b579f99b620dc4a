/*
 * Returns a millisecond steady-clock reading, or a fixed value set by tests, which other threads
 * may read while it changes.
 */
#include "foundation/Timing.hpp"

#include <chrono>

namespace pelix::internal::util::timing {

std::atomic<bool> CurrentTimestamp::frozen_{false};
std::atomic<std::int64_t> CurrentTimestamp::frozenMs_{0};

std::int64_t CurrentTimestamp::GetCurrentTimestampMs() {
    if (frozen_.load(std::memory_order_acquire)) {
        return frozenMs_.load(std::memory_order_acquire);
    }
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

// The value is stored before the flag, so a reader that sees frozen_ set also sees the value.
void CurrentTimestamp::FreezeForTesting(std::int64_t ms) {
    frozenMs_.store(ms, std::memory_order_release);
    frozen_.store(true, std::memory_order_release);
}

void CurrentTimestamp::UnfreezeForTesting() {
    frozen_.store(false, std::memory_order_release);
}

}  // namespace pelix::internal::util::timing
