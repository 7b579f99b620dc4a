// A thread inside a pass of a device keeps calling functions with the
// device's handle while another thread destroys it, which the handle rules
// allow. Each call reads the handle once and then keeps to what it found:
// the device (its memory kept by the pass), whose calls are refused once it
// is destroyed, before the connection is checked, or the empty handle. A second read that found
// the handle emptied halfway through a call crashed or gave an answer that
// neither could give, such as a command's 3.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <set>
#include <string>

#include "pelix/pelix.h"
#include "support/PeerSerialTable.hpp"
#include "support/WaitUntil.hpp"

namespace destroy_beside_a_pass_test {

using namespace std::chrono_literals;
using pelix::test::HandleOnPeer;
using pelix::test::waitUntil;

constexpr int kRounds = 50;

void ignoreModule(const char*, const std::uint8_t*, std::size_t, void*) {}

struct Case {
    const char* name;
    int (*call)(orb_base_t* handle);
    std::set<int> answers;  // for the device and for the empty handle
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class DestroyBesideAPass : public ::testing::TestWithParam<Case> {};

INSTANTIATE_TEST_SUITE_P(Calls, DestroyBesideAPass,
                         ::testing::Values(
                             // Past the connection check before the destroy began
                             // (0); refused once destroyed (2), also when the call
                             // began before it; the empty handle (1).
                             Case{"Command",
                                  [](orb_base_t* h) {
                                      return int(pelix_SetColor(h, "strip", {1, 2, 3}));
                                  },
                                  {PELIX_OK, PELIX_ERR_INVALID_ARGUMENT, PELIX_ERR_INVALID_HANDLE}},
                             Case{"PollModules",
                                  [](orb_base_t* h) { return int(pelix_PollModules(h)); },
                                  {PELIX_OK, PELIX_ERR_INVALID_ARGUMENT}},
                             Case{"RegisterModule",
                                  [](orb_base_t* h) {
                                      return int(
                                          pelix_RegisterModule(h, "temp", ignoreModule, nullptr));
                                  },
                                  {PELIX_OK, PELIX_ERR_INVALID_ARGUMENT}},
                             // Inside any pass a connect answers 7, whatever the handle holds.
                             Case{"Connect",
                                  [](orb_base_t* h) { return int(pelix_Connect(h, "/dev/null")); },
                                  {PELIX_ERR_NOT_SUPPORTED, PELIX_ERR_INVALID_ARGUMENT}},
                             Case{"DirectLEDCreate",
                                  [](orb_base_t* h) {
                                      pelix_direct_led_impl* led = nullptr;
                                      const pelix_error result =
                                          pelix_DirectLEDCreate(h, "strip", 8, 0, &led);
                                      pelix_DirectLEDDestroy(led);
                                      return int(result);
                                  },
                                  {PELIX_OK, PELIX_ERR_INVALID_ARGUMENT}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(DestroyBesideAPass, EachCallSeesTheDeviceOrTheEmptyHandle) {
    const Case& c = GetParam();
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        HandleOnPeer device(pelix_CreateOrbline);
        ASSERT_EQ(device.connect(), PELIX_OK);
        struct Caller {
            const Case* c = nullptr;
            orb_base_t* handle = nullptr;
            std::atomic<bool> started{false};
            std::atomic<bool> done{false};
            std::set<int> seen;
        } caller;
        caller.c = &c;
        caller.handle = &device.handle;
        ASSERT_EQ(
            pelix_AddEventHandler(
                &device.handle,
                [](pelix_event* event, void* user) {
                    auto& s = *static_cast<Caller*>(user);
                    if (event->type != PELIX_EVENT_CUSTOM || s.done) {
                        return;
                    }
                    s.started = true;
                    // Until the destroy has emptied the handle, and a
                    // few calls more on the empty handle.
                    int after = 0;
                    while (after < 3) {
                        if (__atomic_load_n(&s.handle->internal, __ATOMIC_ACQUIRE) == nullptr) {
                            ++after;
                        }
                        s.seen.insert(s.c->call(s.handle));
                    }
                    s.done = true;
                },
                &caller),
            PELIX_OK);
        // Not flushed: the delivery lasts until the destroy.
        device.peer.sendEvent(PELIX_EVENT_CUSTOM);
        ASSERT_TRUE(waitUntil([&] { return caller.started.load(); }, 10s));
        pelix_DestroyOrbline(&device.handle);
        ASSERT_TRUE(caller.done) << "the destroy returned before the callback";
        for (const int answer : caller.seen) {
            EXPECT_EQ(c.answers.count(answer), 1u) << "answered " << answer;
        }
        if (HasFailure()) {
            break;
        }
    }
}

}  // namespace destroy_beside_a_pass_test
