// Teardown where it meets another thread, through the managers and the C++
// device classes: a destroy while a manager's request waits, from outside
// and from inside a callback, and event handlers behind the one that
// destroyed their device.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DeviceOnPeer.hpp"
#include "foundation/IDCreator.hpp"
#include "pelix/device.hpp"
#include "pelix/managers.hpp"
#include "pelix/pelix.h"
#include "support/FinishesWithin.hpp"
#include "support/PeerCodec.hpp"
#include "support/PeerSerialTable.hpp"
#include "support/WaitUntil.hpp"

namespace teardown_across_threads_test {

using namespace std::chrono_literals;
using pelix::device::Orbline;
using pelix::managers::ConfigManager;
using pelix::managers::EventManager;
using pelix::test::DeviceOnPeer;
using pelix::test::finishesWithin;
using pelix::test::HandleOnPeer;
using pelix::test::waitUntil;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kLongRequestMs = 20000;
constexpr auto kPrompt = 3s;
constexpr std::uint32_t kTrigger = 256;

// A ConfigManager request on another thread that the device never answers.
class WaitingRequest {
  public:
    WaitingRequest(orb_base_t* handle, pelix::test::TestPeer& peer)
        : config(handle), thread([this] {
              std::string out;
              result = config.RequestConfig(out, kLongRequestMs);
              ended = Clock::now();
          }) {
        EXPECT_TRUE(peer.waitForRequests(1));
    }
    ~WaitingRequest() {
        if (thread.joinable()) {
            thread.join();
        }
    }
    // Joins; how long after `since` the request ended, and its result.
    Clock::duration endedAfter(Clock::time_point since) {
        thread.join();
        return ended - since;
    }

    ConfigManager config;
    std::atomic<int> result{-1};

  private:
    Clock::time_point ended;
    std::thread thread;
};

// ---- A destroy while a manager's request waits ----

// The request ends at once (4), and the destroy returns without waiting for
// it: from the application's thread, for a C handle and for a C++ device.
TEST(DestroyWhileAManagerWaits, EndsTheRequestAndReturnsAtOnce) {
    for (const bool cpp : {false, true}) {
        SCOPED_TRACE(cpp ? "Orbline destroyed" : "pelix_DestroyOrbline");
        std::unique_ptr<HandleOnPeer> cDevice;
        std::unique_ptr<DeviceOnPeer<Orbline>> cppDevice;
        orb_base_t* handle = nullptr;
        pelix::test::TestPeer* peer = nullptr;
        if (cpp) {
            cppDevice = std::make_unique<DeviceOnPeer<Orbline>>();
            ASSERT_EQ(cppDevice->connect(), PELIX_OK);
            handle = cppDevice->device->GetCBasePtr();
            peer = &cppDevice->peer;
        } else {
            cDevice = std::make_unique<HandleOnPeer>(pelix_CreateOrbline);
            ASSERT_EQ(cDevice->connect(), PELIX_OK);
            handle = &cDevice->handle;
            peer = &cDevice->peer;
        }
        WaitingRequest request(handle, *peer);
        const Clock::time_point start = Clock::now();
        if (cpp) {
            cppDevice->device.reset();
        } else {
            pelix_DestroyOrbline(handle);
        }
        EXPECT_LT(Clock::now() - start, kPrompt) << "the destroy waited";
        EXPECT_LT(request.endedAfter(start), kPrompt);
        EXPECT_EQ(request.result, PELIX_ERR_TIMEOUT);
    }
}

// ---- A destroy inside a callback while another thread's request waits ----

struct InsideCallback {
    orb_base_t* handle = nullptr;
    std::atomic<bool> done{false};
    Clock::duration took{};

    void destroy() {
        const Clock::time_point start = Clock::now();
        pelix_DestroyOrbline(handle);
        took = Clock::now() - start;
        done = true;
    }
};

// It returns at once, on the receive thread and in a module poll alike, and
// the request waiting on another thread ends promptly.
TEST(DestroyInsideACallback, ReturnsAtOnceWhileAnotherThreadsRequestWaits) {
    for (const bool module : {false, true}) {
        SCOPED_TRACE(module ? "module callback" : "event callback");
        HandleOnPeer device(pelix_CreateOrbline);
        ASSERT_EQ(device.connect(), PELIX_OK);
        InsideCallback inside{&device.handle};
        if (module) {
            ASSERT_EQ(pelix_RegisterModule(
                          &device.handle, "temp",
                          [](const char*, const std::uint8_t*, std::size_t, void* user) {
                              static_cast<InsideCallback*>(user)->destroy();
                          },
                          &inside),
                      PELIX_OK);
            const std::uint16_t temp = pelix::internal::IDCreator::createId("temp");
            device.peer.sendModuleData(pelix::test::moduleDataPayload({{temp, {1}}, {temp, {2}}}));
            ASSERT_TRUE(device.peer.flush());
        } else {
            ASSERT_EQ(pelix_AddEventHandler(
                          &device.handle,
                          [](pelix_event* event, void* user) {
                              if (event->type == kTrigger) {
                                  static_cast<InsideCallback*>(user)->destroy();
                              }
                          },
                          &inside),
                      PELIX_OK);
        }
        WaitingRequest request(&device.handle, device.peer);
        const Clock::time_point start = Clock::now();
        if (module) {
            EXPECT_EQ(pelix_PollModules(&device.handle), PELIX_OK);
        } else {
            device.peer.sendEvent(kTrigger);
        }
        ASSERT_TRUE(waitUntil([&] { return inside.done.load(); }));
        EXPECT_LT(inside.took, 1s) << "the destroy inside the callback waited";
        EXPECT_LT(request.endedAfter(start), kPrompt);
        EXPECT_EQ(request.result, PELIX_ERR_TIMEOUT);
        EXPECT_EQ(device.handle.internal, nullptr);
        EXPECT_TRUE(waitUntil([&] { return device.table().closeCalls() == 1; }));
    }
}

// ---- Event handlers behind the one that destroyed their device ----

// No handler of a destroyed device starts once its destroy has returned.
TEST(EventHandlersOfADestroyedDevice, NoneStartsAfterTheDestroy) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        DeviceOnPeer<Orbline> link;
        ASSERT_EQ(link.connect(), PELIX_OK);
        EventManager events(link.device->GetCBasePtr());
        std::atomic<bool> destroyed{false};
        std::atomic<int> after{0};
        ASSERT_EQ(events.AddEventHandler([&](const pelix_event& event) {
            if (event.type == kTrigger && !destroyed) {
                link.device.reset();
                destroyed = true;
            }
        }),
                  PELIX_OK);
        ASSERT_EQ(events.AddEventHandler([&](const pelix_event&) {
            if (destroyed) {
                ++after;
            }
        }),
                  PELIX_OK);
        link.peer.sendEvent(kTrigger);
        ASSERT_TRUE(waitUntil([&] { return destroyed.load(); }));
        EXPECT_TRUE(link.peer.flush());
        EXPECT_EQ(after, 0);
    }
}

// ---- Every kind of use at once ----

// A device destroyed while other threads request, stream direct-LED frames and
// query events, after module polls and a disconnect from a callback: every
// user ends promptly, and the sanitizer builds see no race and no freed
// memory. The destroy comes from the application's thread or from a callback.
TEST(DestroyAmidEveryKindOfUse, EveryUserEndsPromptly) {
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE(round);
        const bool fromCallback = round % 2 == 1;
        HandleOnPeer device(pelix_CreateOrbline);
        ASSERT_EQ(device.connect(), PELIX_OK);
        orb_base_t* handle = &device.handle;
        struct Shared {
            orb_base_t* handle;
            std::atomic<bool> destroyRequested{false};
            std::atomic<bool> destroyed{false};
            std::atomic<int> disconnects{0};
        } shared{handle};
        ASSERT_EQ(pelix_AddEventHandler(
                      handle,
                      [](pelix_event* event, void* user) {
                          auto* sh = static_cast<Shared*>(user);
                          if (event->type == kTrigger && sh->destroyRequested &&
                              !sh->destroyed.exchange(true)) {
                              pelix_DestroyOrbline(sh->handle);
                          } else if (event->type == PELIX_EVENT_ERROR) {
                              pelix_Disconnect(sh->handle);
                              ++sh->disconnects;
                          }
                      },
                      &shared),
                  PELIX_OK);
        ASSERT_EQ(pelix_RegisterModule(
                      handle, "temp", [](const char*, const std::uint8_t*, std::size_t, void*) {},
                      nullptr),
                  PELIX_OK);
        pelix_direct_led_impl* led = nullptr;
        ASSERT_EQ(pelix_DirectLEDCreate(handle, "strip", 8, 4, &led), PELIX_OK);
        EventManager events(handle);
        ConfigManager config(handle);
        std::atomic<bool> stop{false};
        std::vector<std::thread> users;
        users.emplace_back([&] {
            std::string out;
            while (!stop) {
                (void)config.RequestConfig(out, kLongRequestMs);
            }
        });
        users.emplace_back([&] {
            std::vector<pelix_color> colors(8, pelix_color{1, 2, 3});
            for (std::uint8_t i = 0; !stop; ++i) {
                colors[i % 8].r = i;
                (void)pelix_DirectLEDUpdate(led, colors.data(), colors.size());
            }
        });
        users.emplace_back([&] {
            while (!stop) {
                (void)events.GetEvents();
                pelix_event latest{};
                (void)events.GetLatestEvent(latest);
            }
        });
        const std::uint16_t temp = pelix::internal::IDCreator::createId("temp");
        const auto traffic = [&] {
            for (int i = 0; i < 20; ++i) {
                device.peer.sendEvent(PELIX_EVENT_HEARTBEAT, {1, 1});
                device.peer.sendModuleData(pelix::test::moduleDataPayload({{temp, {1, 2}}}));
            }
        };
        // Calls with the handle itself must end before its destroy begins;
        // the dependents' calls need not.
        std::atomic<bool> stopPolling{false};
        std::thread poller([&] {
            while (!stopPolling) {
                (void)pelix_PollModules(handle);
            }
        });
        // A callback disconnects amid the traffic; the application connects
        // again while the users go on.
        traffic();
        device.peer.sendEvent(PELIX_EVENT_ERROR, {1});
        ASSERT_TRUE(waitUntil([&] { return shared.disconnects.load() == 1; }));
        ASSERT_TRUE(waitUntil([&] { return device.table().closeCalls() == 1; }));
        ASSERT_EQ(device.connect(), PELIX_OK);
        traffic();
        ASSERT_TRUE(device.peer.waitForBacklog(0));
        stopPolling = true;
        poller.join();
        if (fromCallback) {
            shared.destroyRequested = true;
            device.peer.sendEvent(kTrigger);
            ASSERT_TRUE(waitUntil([&] { return shared.destroyed.load(); }));
        } else {
            finishesWithin(10s, "the destroy", [&] { pelix_DestroyOrbline(handle); });
        }
        stop = true;
        finishesWithin(10s, "the users", [&] {
            for (std::thread& user : users) {
                user.join();
            }
        });
        const pelix_color one[1] = {{1, 1, 1}};
        EXPECT_EQ(pelix_DirectLEDUpdate(led, one, 1), PELIX_ERR_INVALID_HANDLE);
        pelix_DirectLEDDestroy(led);
        std::string out;
        EXPECT_EQ(config.RequestConfig(out, 10), PELIX_ERR_INVALID_HANDLE);
        EXPECT_TRUE(waitUntil([&] { return device.table().closeCalls() == 1; }));
    }
}

}  // namespace teardown_across_threads_test
