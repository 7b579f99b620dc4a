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
#include "support/PeerCodec.hpp"
#include "support/PeerSerialTable.hpp"
#include "support/WaitUntil.hpp"

namespace {

using namespace std::chrono_literals;
using pelix::device::Orbline;
using pelix::managers::ConfigManager;
using pelix::managers::EventManager;
using pelix::test::DeviceOnPeer;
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

}  // namespace
