#pragma once

#include <atomic>
#include <cstdint>

namespace pelix::internal::util::timing {

class CurrentTimestamp {
  public:
    // Milliseconds of the steady clock; only differences have meaning.
    static std::int64_t GetCurrentTimestampMs();

    // Test seam: while frozen, the clock answers the given value.
    static void FreezeForTesting(std::int64_t ms);
    static void UnfreezeForTesting();

  private:
    static std::atomic<bool> frozen_;
    static std::atomic<std::int64_t> frozenMs_;
};

}  // namespace pelix::internal::util::timing
