// Entering a stretch of a device allocates nothing, so no allocation failure
// can throw out of a C function or a destructor there: a module poll and a
// disconnect (whose teardown calls the table's functions in passes) on a
// thread that has never entered a stretch before, with each of its
// allocations failing in turn.

#include <gtest/gtest.h>

#include <new>
#include <thread>

#include "pelix/pelix.h"
#include "support/FailingAllocation.hpp"
#include "support/PeerSerialTable.hpp"

namespace stretch_allocation_test {

namespace allocation = pelix::test::allocation;
using pelix::test::HandleOnPeer;

enum class Call { PollModules, Disconnect };

class StretchAllocation : public ::testing::TestWithParam<Call> {};

INSTANTIATE_TEST_SUITE_P(Calls, StretchAllocation,
                         ::testing::Values(Call::PollModules, Call::Disconnect),
                         [](const auto& info) {
                             return info.param == Call::PollModules ? "PollModules" : "Disconnect";
                         });

TEST_P(StretchAllocation, NothingThrowsWhicheverAllocationFails) {
    for (long at = 0; at < 64; ++at) {
        SCOPED_TRACE(at);
        HandleOnPeer device(pelix_CreateOrbline);
        ASSERT_EQ(device.connect(), PELIX_OK);
        bool threw = false;
        // A new thread: its chain of stretches starts empty.
        std::thread([&] {
            allocation::count = 0;
            allocation::failAt = at;
            try {
                if (GetParam() == Call::PollModules) {
                    pelix_PollModules(&device.handle);
                } else {
                    pelix_Disconnect(&device.handle);
                }
            } catch (...) {
                threw = true;
            }
            allocation::failAt = -1;
        }).join();
        EXPECT_FALSE(threw) << "an exception left the C function";
    }
}

}  // namespace stretch_allocation_test
