#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "support/WaitUntil.hpp"

namespace pelix::test {

// Runs f on a thread of its own and waits up to `limit` for it. A call still
// running then hangs for good, and nothing can clean up after it: the test
// fails and the process ends, so that a hang is reported, not waited out.
template <typename F>
void finishesWithin(std::chrono::milliseconds limit, const char* what, F f) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread runner([&] {
        f();
        done.set_value();
    });
    if (finished.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not return within " << limit.count() << " ms";
        std::fprintf(stderr, "%s hangs; ending the test process\n", what);
        std::fflush(nullptr);
        std::_Exit(1);
    }
    runner.join();
}

// Waits up to `limit` for `done`, a call that another thread makes. A call
// that has not returned by then hangs for good: the test fails and the
// process ends, so that a hang is reported, not waited out.
inline void returnsWithin(std::chrono::milliseconds limit, const char* what,
                          const std::function<bool()>& done) {
    if (!waitUntil(done, limit)) {
        ADD_FAILURE() << what << " did not return within " << limit.count() << " ms";
        std::fprintf(stderr, "%s hangs; ending the test process\n", what);
        std::fflush(nullptr);
        std::_Exit(1);
    }
}

}  // namespace pelix::test
