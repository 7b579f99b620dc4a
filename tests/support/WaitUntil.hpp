#pragma once

#include <chrono>
#include <thread>

namespace pelix::test {

// Waits until the condition holds or the time-out passes; answers the
// condition's last value. For state that another thread changes without a
// notification the test can wait on.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace pelix::test
