// DeviceLife over a fake owner that records what it is asked to do and on
// which thread: where an asked teardown is carried out, by whom, what waits
// for what, and what must not wait.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/DeviceLife.hpp"
#include "support/WaitUntil.hpp"

namespace device_life_test {

using namespace std::chrono_literals;
using pelix::internal::DeviceLife;
using pelix::internal::LifeOwner;
using pelix::test::waitUntil;
using Stretch = DeviceLife::Stretch;

class FakeOwner : public LifeOwner {
  public:
    void CancelRequestsForLife(const char*, bool) noexcept override { ++cancels; }
    void DisconnectForLife(bool) noexcept override {
        std::lock_guard<std::mutex> lock(mutex);
        teardownThreads.push_back(std::this_thread::get_id());
    }
    void FreeForLife() noexcept override { freed = true; }

    int teardowns() {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(teardownThreads.size());
    }
    std::thread::id teardownThread(int i) {
        std::lock_guard<std::mutex> lock(mutex);
        return teardownThreads.at(static_cast<std::size_t>(i));
    }

    std::atomic<int> cancels{0};
    std::atomic<bool> freed{false};

  private:
    std::mutex mutex;
    std::vector<std::thread::id> teardownThreads;
};

struct Life {
    FakeOwner owner;
    std::shared_ptr<DeviceLife> life = std::make_shared<DeviceLife>();
    Life() { life->SetOwner(&owner); }
    ~Life() {
        if (!owner.freed) {
            life->Destroy();
        }
    }
};

// A thread inside a stretch of a life until released; `inside` runs in the
// stretch first, `released` once it may leave, just before it does.
class Inside {
  public:
    Inside(const std::shared_ptr<DeviceLife>& life, Stretch kind,
           std::function<void()> inside = {}) {
        thread = std::thread([=] {
            {
                const DeviceLife::Scope scope(life, kind);
                if (inside) {
                    inside();
                }
                entered = true;
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return release; });
            }
            left = true;
        });
        EXPECT_TRUE(waitUntil([&] { return entered.load(); }));
    }
    ~Inside() { leave(); }
    std::thread::id id() const { return thread.get_id(); }
    // Lets the thread leave its stretch; waits until it has, up to `limit`.
    bool leave(std::chrono::milliseconds limit = 5s) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            release = true;
        }
        changed.notify_all();
        const bool done = waitUntil([&] { return left.load(); }, limit);
        if (done && thread.joinable()) {
            thread.join();
        }
        return done;
    }
    bool hasLeft() const { return left; }

  private:
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    std::atomic<bool> entered{false};
    std::atomic<bool> left{false};
    std::thread thread;
};

// ---- Where and by whom an ask is carried out ----

struct AskCase {
    const char* name;
    Stretch outer;  // the asker's outermost stretch
    Stretch inner;  // the stretch it asks in
    bool destroy;
};

class AskInsideAStretch : public ::testing::TestWithParam<AskCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, AskInsideAStretch,
    ::testing::Values(AskCase{"DisconnectInACallsWrite", Stretch::Call, Stretch::Write, false},
                      AskCase{"DestroyInACallsWrite", Stretch::Call, Stretch::Write, true},
                      AskCase{"DisconnectInAPoll", Stretch::Pass, Stretch::Pass, false},
                      AskCase{"DestroyInAReceivePass", Stretch::Receive, Stretch::Pass, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Deferred to the asker's outermost stretch, whose end carries it out on the
// asker's thread; another thread's stretch ending meanwhile does not.
TEST_P(AskInsideAStretch, IsCarriedOutByTheAskerWhenItsOutermostStretchEnds) {
    const AskCase& c = GetParam();
    Life l;
    std::thread::id asker;
    int teardownsInside = -1;
    int teardownsAfterOther = -1;
    {
        Inside other(l.life, Stretch::Call);
        std::thread([&] {
            asker = std::this_thread::get_id();
            {
                const DeviceLife::Scope outer(l.life, c.outer);
                {
                    const DeviceLife::Scope inner(l.life, c.inner);
                    if (c.destroy) {
                        l.life->Destroy();
                    } else {
                        l.life->Disconnect();
                    }
                }
                teardownsInside = l.owner.teardowns();
                // The other thread's stretch ends while this one runs on.
                ASSERT_TRUE(other.leave());
                teardownsAfterOther = l.owner.teardowns();
            }
        }).join();
    }
    EXPECT_EQ(teardownsInside, 0) << "not while the inner stretch's end passed";
    EXPECT_EQ(teardownsAfterOther, 0) << "not by the other thread's stretch";
    ASSERT_EQ(l.owner.teardowns(), 1);
    EXPECT_EQ(l.owner.teardownThread(0), asker);
    EXPECT_EQ(l.owner.freed.load(), c.destroy);
}

// ---- The turn ----

// A connect's turn waits for a thread that asked and is still inside; that
// thread carries its ask out first, so the new connection is not torn down.
TEST(LifeTurn, WaitsForAnAskerStillInside) {
    Life l;
    auto asker = std::make_unique<Inside>(l.life, Stretch::Pass, [&] { l.life->Disconnect(); });
    std::promise<int> teardownsAtTurn;
    std::thread connect([&] {
        const DeviceLife::Scope call(l.life, Stretch::Call);
        const DeviceLife::Turn turn(*l.life);
        EXPECT_TRUE(turn.Granted());
        teardownsAtTurn.set_value(l.owner.teardowns());
    });
    std::future<int> granted = teardownsAtTurn.get_future();
    EXPECT_EQ(granted.wait_for(100ms), std::future_status::timeout) << "the turn waits";
    const std::thread::id askerId = asker->id();
    asker.reset();
    EXPECT_EQ(granted.get(), 1) << "the ask was carried out before the turn";
    connect.join();
    EXPECT_EQ(l.owner.teardownThread(0), askerId);
}

// ---- What a destroy waits for ----

struct DestroyCase {
    const char* name;
    Stretch asker;  // where the destroy is asked (Call: outside every stretch)
    bool waitsForOtherPasses;
};

class DestroyWithAPassElsewhere : public ::testing::TestWithParam<DestroyCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, DestroyWithAPassElsewhere,
                         ::testing::Values(DestroyCase{"FromOutside", Stretch::Call, true},
                                           DestroyCase{"InAModulePoll", Stretch::Pass, true},
                                           // The delivery may hold what the other pass waits for.
                                           DestroyCase{"InAReceivePass", Stretch::Receive, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Torn down by the asker either way; only the receive pass returns while a
// pass of another thread still runs, whose end then frees the object.
TEST_P(DestroyWithAPassElsewhere, WaitsForThePassesOfOtherThreadsUnlessItDelivers) {
    const DestroyCase& c = GetParam();
    Life l;
    Inside pass(l.life, Stretch::Pass);
    std::atomic<bool> returned{false};
    std::thread asker([&] {
        if (c.asker == Stretch::Call) {
            l.life->Destroy();
        } else {
            const DeviceLife::Scope scope(l.life, c.asker);
            l.life->Destroy();
        }
        returned = true;
    });
    EXPECT_TRUE(waitUntil([&] { return l.owner.teardowns() == 1; }));
    // Not returned in a while, or returned promptly.
    EXPECT_EQ(waitUntil([&] { return returned.load(); }, c.waitsForOtherPasses ? 200ms : 5s),
              !c.waitsForOtherPasses);
    EXPECT_FALSE(l.owner.freed) << "the other pass still holds the object";
    ASSERT_TRUE(pass.leave());
    asker.join();
    EXPECT_TRUE(l.owner.freed);
}

// ---- A teardown of one device asked inside a pass of another ----

struct OtherCase {
    const char* name;
    bool destroy;
    bool otherDeviceHasAPass;  // on a third thread
};

class AskedInsideAPassOfAnotherDevice : public ::testing::TestWithParam<OtherCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, AskedInsideAPassOfAnotherDevice,
                         ::testing::Values(OtherCase{"DisconnectWhileItsPassRuns", false, true},
                                           OtherCase{"DestroyWhileItsPassRuns", true, true},
                                           OtherCase{"DisconnectWithNothingRunning", false, false},
                                           OtherCase{"DestroyWithNothingRunning", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Returns at once either way: carried out there when nothing of the device
// runs, else by the device's last pass to end, on that pass's thread.
TEST_P(AskedInsideAPassOfAnotherDevice, WaitsForNothingOfIt) {
    const OtherCase& c = GetParam();
    Life a;
    Life b;
    std::unique_ptr<Inside> bPass;
    if (c.otherDeviceHasAPass) {
        bPass = std::make_unique<Inside>(b.life, Stretch::Receive);
    }
    std::thread::id asker;
    std::thread([&] {
        asker = std::this_thread::get_id();
        const DeviceLife::Scope pass(a.life, Stretch::Receive);
        if (c.destroy) {
            b.life->Destroy();
        } else {
            b.life->Disconnect();
        }
    }).join();
    EXPECT_EQ(b.owner.cancels, 1) << "its requests end at once";
    if (!c.otherDeviceHasAPass) {
        ASSERT_EQ(b.owner.teardowns(), 1);
        EXPECT_EQ(b.owner.teardownThread(0), asker);
        EXPECT_EQ(b.owner.freed.load(), c.destroy);
        return;
    }
    EXPECT_EQ(b.owner.teardowns(), 0) << "not while a pass of it runs";
    const std::thread::id passThread = bPass->id();
    bPass.reset();
    ASSERT_EQ(b.owner.teardowns(), 1);
    EXPECT_EQ(b.owner.teardownThread(0), passThread);
    EXPECT_EQ(b.owner.freed.load(), c.destroy);
    EXPECT_EQ(a.owner.teardowns(), 0);
}

// ---- Entering ----

// A call is refused once the object is destroyed and inside a table's write
// of it, each with its own answer; a refused call runs nothing.
TEST(LifeCall, RefusalsAnswerTwoOrSevenAndRunNothing) {
    Life l;
    int ran = 0;
    const auto call = [&] {
        return DeviceLife::Call(l.life, [&] {
            ++ran;
            return PELIX_OK;
        });
    };
    EXPECT_EQ(call(), PELIX_OK);
    {
        const DeviceLife::Scope outer(l.life, Stretch::Call);
        const DeviceLife::Scope write(l.life, Stretch::Write);
        EXPECT_EQ(call(), PELIX_ERR_NOT_SUPPORTED);
    }
    EXPECT_EQ(DeviceLife::Call(nullptr, [&] { return ++ran, PELIX_OK; }), PELIX_ERR_INVALID_HANDLE);
    l.life->Destroy();
    EXPECT_EQ(call(), PELIX_ERR_INVALID_HANDLE);
    EXPECT_EQ(ran, 1);
}

}  // namespace device_life_test
