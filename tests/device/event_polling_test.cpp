#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "CoreOnPeer.hpp"
#include "device/GlowmastCore.hpp"
#include "device/OrblineCore.hpp"
#include "support/ProcessProbes.hpp"
#include "support/TestClock.hpp"
#include "support/WaitUntil.hpp"

namespace {

using namespace std::chrono_literals;
using pelix::internal::BaseOrblineCore;
using pelix::internal::BasePelixDevice;
using pelix::internal::GlowmastCore;
using pelix::internal::OrblineCore;
using pelix::internal::Eventing::Event;
using pelix::test::CoreOnPeer;
using pelix::test::currentThreadId;
using pelix::test::TestClock;
using pelix::test::TestPeer;
using pelix::test::threadSleeps;
using pelix::test::waitUntil;

// What "returns promptly" allows for a stop or a destruction: the poller
// wakes at once, but on a loaded machine its thread may wait a while for a
// processor before the join can return; anything that waits out a time-out
// of the library's (a handshake's 5 s) still shows.
constexpr auto kPrompt = 2s;

// Waits until two polling passes have ended on the core: the second began
// after the call, so it saw whatever was stored before. False when polling is
// off, or when the passes did not come within the deadline.
bool twoPassesRan(BaseOrblineCore& core) {
    const std::uint64_t before = core.PollPassesForTesting();
    return waitUntil([&] {
        return core.EventPollingActiveForTesting() && core.PollPassesForTesting() >= before + 2;
    });
}

// Stores an event as the receive path would and tells whether a polling
// thread took it out of the store. With polling on, it waits for two passes;
// with polling off no pass may run at all (the pass count stays put).
bool pollerDrains(BaseOrblineCore& core) {
    core.DrainEvents();
    const std::uint64_t passes = core.PollPassesForTesting();
    Event event;
    event.header.type = 2;
    core.HandleEvent(event);
    if (core.EventPollingActiveForTesting()) {
        twoPassesRan(core);
    } else if (core.PollPassesForTesting() != passes) {
        ADD_FAILURE() << "a polling pass ran while polling was off";
    }
    return core.DrainEvents().empty();
}

template <typename F>
std::chrono::steady_clock::duration timed(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::steady_clock::now() - start;
}

// The library's clock stands still, so the device still counts as connected
// (which polling needs to start) however long a test takes after its connect
// on a loaded machine.
class PollingTest : public ::testing::Test {
  protected:
    OrblineCore& core() { return link.core; }
    TestClock clock;
    CoreOnPeer<OrblineCore> link;
};

TEST_F(PollingTest, StartsOnlyOnAConnectedDeviceWhenAsked) {
    core().SetAutoPollEvents(true);
    EXPECT_FALSE(pollerDrains(core())) << "not connected: the flag is only stored";

    ASSERT_TRUE(link.connect());
    EXPECT_FALSE(pollerDrains(core())) << "connecting alone starts no polling";

    core().SetAutoPollEvents(true);
    EXPECT_TRUE(pollerDrains(core()));
}

TEST_F(PollingTest, DrainsReceivedEventsAndKeepsTheLatest) {
    ASSERT_TRUE(link.connect());
    core().SetAutoPollEvents(true);
    link.peer.sendEvent(512, {1});
    link.peer.sendEvent(512, {2});
    link.deliver();
    ASSERT_TRUE(twoPassesRan(core()));

    EXPECT_TRUE(core().DrainEvents().empty());
    const auto latest = core().GetLatestEvent();
    ASSERT_TRUE(latest.has_value());
    EXPECT_EQ(latest->getData()[0], 2);
}

struct StopCase {
    const char* name;
    std::function<void(OrblineCore&)> stop;
};

class PollingStop : public PollingTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(PollingStop, ReturnsPromptlyAndPollingStaysOff) {
    ASSERT_TRUE(link.connect());
    core().SetAutoPollEvents(true);
    ASSERT_TRUE(pollerDrains(core()));

    EXPECT_LT(timed([&] { GetParam().stop(core()); }), kPrompt);
    EXPECT_FALSE(pollerDrains(core()));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PollingStop,
    ::testing::Values(StopCase{"AutoPollOff", [](OrblineCore& c) { c.SetAutoPollEvents(false); }},
                      StopCase{"Stop", [](OrblineCore& c) { c.StopEventPolling(); }},
                      StopCase{"Disconnect", [](OrblineCore& c) { c.Disconnect(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PollingTest, AutoPollOffKeepsStartFromStartingAndReconnectCanResume) {
    ASSERT_TRUE(link.connect());
    core().SetAutoPollEvents(false);
    core().StartEventPolling();
    EXPECT_FALSE(pollerDrains(core()));

    core().Disconnect();
    ASSERT_TRUE(link.connect());
    core().SetAutoPollEvents(true);
    EXPECT_TRUE(pollerDrains(core()));
}

// A core whose connection check can run code in the middle of
// SetAutoPollEvents, between the check and the start of polling.
class CheckHookCore : public OrblineCore {
  public:
    bool IsConnected() const override {
        const bool connected = OrblineCore::IsConnected();
        if (const std::function<void()> hook = std::exchange(duringCheck, nullptr)) {
            hook();
        }
        return connected;
    }
    mutable std::function<void()> duringCheck;
};

// A Disconnect that overtakes SetAutoPollEvents(true) right after its
// connection check: no polling thread may be left running on the
// disconnected core (it would drain the history that outlives the link).
TEST(PollingRace, DisconnectDuringTheConnectionCheckLeavesNoPoller) {
    CoreOnPeer<CheckHookCore> link;
    CheckHookCore& core = link.core;
    ASSERT_TRUE(link.connect());
    std::atomic<bool> disconnectDone{false};
    std::atomic<pid_t> disconnectorId{0};
    std::thread disconnector;
    core.duringCheck = [&] {
        disconnector = std::thread([&] {
            disconnectorId = currentThreadId();
            core.Disconnect();
            disconnectDone = true;
        });
        // The link part of Disconnect takes no polling lock, so it finishes
        // in any case.
        EXPECT_TRUE(waitUntil([&] { return !core.BasePelixDevice::IsConnected(); }))
            << "the link part of Disconnect did not finish";
        // The polling stop after it must wait for this call to return; one
        // that did not would finish here, before the start that follows the
        // check. So wait until Disconnect has finished or sleeps.
        EXPECT_TRUE(waitUntil([&] { return disconnectDone || threadSleeps(disconnectorId); }))
            << "Disconnect neither finished nor waited";
    };
    core.SetAutoPollEvents(true);
    disconnector.join();

    EXPECT_FALSE(core.IsConnected());
    EXPECT_FALSE(pollerDrains(core)) << "a polling thread outlived the disconnect";
}

template <typename Core>
class PollingModels : public ::testing::Test {};
using Models = ::testing::Types<OrblineCore, GlowmastCore>;
TYPED_TEST_SUITE(PollingModels, Models);

TYPED_TEST(PollingModels, DestroyingAPollingCoreReturnsPromptly) {
    TestPeer peer;
    auto core = std::make_unique<TypeParam>();
    ASSERT_TRUE(static_cast<BasePelixDevice&>(*core).Connect(peer.newStream().release()));
    core->SetAutoPollEvents(true);
    ASSERT_TRUE(pollerDrains(*core));

    EXPECT_LT(timed([&] { core.reset(); }), kPrompt);
    EXPECT_EQ(peer.closeCount(), 1);
}

TEST_F(PollingTest, TwoThreadsStartingAndStoppingLeaveOneConsistentPoller) {
    ASSERT_TRUE(link.connect());
    auto churn = [this](bool startFirst) {
        for (int i = 0; i < 100; ++i) {
            if ((i % 2 == 0) == startFirst) {
                core().SetAutoPollEvents(true);
                core().StartEventPolling();
            } else {
                core().StopEventPolling();
                core().SetAutoPollEvents(true);
            }
        }
    };
    std::thread a(churn, true);
    std::thread b(churn, false);
    a.join();
    b.join();

    core().SetAutoPollEvents(true);
    EXPECT_TRUE(pollerDrains(core()));
    core().SetAutoPollEvents(false);
    EXPECT_FALSE(pollerDrains(core()));
}

}  // namespace
