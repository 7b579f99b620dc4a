/*
 * Tests the managers against a device connected to a scripted peer, with events sent by the peer
 * and delivered on the receive thread. The Managers fixture creates and connects an Orbline handle
 * and offers queueEntity and sendEntity, which push RegisteredEntity events carrying a 16-bit id.
 * Log gathers handler output under a mutex because handlers run off the test thread. Tests cover
 * handler order and isolation, handlers added during dispatch or before a device exists,
 * destroying the manager or the device in either order and under live traffic, GetEvents and
 * GetLatestEvent, ConfigManager requests and uploads, and the per-device manager factories.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "c_api/Handles.hpp"
#include "device/OrblineCore.hpp"
#include "pelix/managers.hpp"
#include "pelix/pelix.h"
#include "support/PeerSerialTable.hpp"
#include "support/WaitUntil.hpp"

namespace managers_test {

using pelix::managers::ConfigManager;
using pelix::managers::EventManager;
using pelix::test::Bytes;
using pelix::test::HandleOnPeer;
using pelix::test::TransmissionType;

// What handlers saw, recorded from the receive thread.
struct Log {
    // Handlers call add on the receive thread while take runs on the test thread, so both lock.
    std::mutex mutex;
    std::vector<std::string> entries;

    void add(std::string entry) {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(std::move(entry));
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        // std::exchange returns what was collected and leaves the log empty, so each take() sees
        // only entries added since the previous one.
        return std::exchange(entries, {});
    }
};

std::string text(const pelix_event& e) {
    // Maps a null extra_message to "(null)" so that expectations can compare strings without
    // dereferencing null.
    return e.extra_message != nullptr ? e.extra_message : "(null)";
}

Bytes ascii(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

class Managers : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test gets a fresh, connected Orbline handle; a failed connect stops the test in
        // SetUp.
        device = std::make_unique<HandleOnPeer>(pelix_CreateOrbline);
        ASSERT_EQ(device->connect(), PELIX_OK);
    }

    orb_base_t* handle() { return &device->handle; }

    // A RegisteredEntity event carrying `id`, queued on the peer.
    void queueEntity(std::uint16_t id, const std::string& extra = "") {
        // The id travels as two bytes, low byte first: 0x1234 becomes {0x34, 0x12}.
        device->peer.sendEvent(
            PELIX_EVENT_REGISTERED_ENTITY,
            {static_cast<std::uint8_t>(id & 0xFF), static_cast<std::uint8_t>(id >> 8)},
            ascii(extra));
    }
    // The same, delivered before this returns.
    void sendEntity(std::uint16_t id, const std::string& extra = "") {
        queueEntity(id, extra);
        // ASSERT_TRUE inside a void helper only returns from the helper; the calling test goes on
        // after a failed flush, with the failure recorded.
        ASSERT_TRUE(device->peer.flush());
    }

    // Held through a unique_ptr so that tests can reset it and destroy the device partway through.
    std::unique_ptr<HandleOnPeer> device;
};

// ---- EventManager: handlers ----

TEST_F(Managers, HandlersRunInOrderOncePerEventWhateverTheirNumber) {
    EventManager events(handle());
    Log log;
    for (const char* name : {"a", "b", "c"}) {
        ASSERT_EQ(events.AddEventHandler([&log, name](const pelix_event& e) {
            // Each entry names the handler and the event id, so the expected list shows the
            // per-event order a, b, c and that no handler runs twice.
            log.add(std::string(name) + ":" + std::to_string(e.data.registered.id));
        }),
                  PELIX_OK);
    }
    sendEntity(7);
    sendEntity(8);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"a:7", "b:7", "c:7", "a:8", "b:8", "c:8"}));
}

TEST_F(Managers, ThrowingAndEmptyHandlersDoNotStopTheOthers) {
    EventManager events(handle());
    Log log;
    // The two throwing handlers and the empty one are passed over one by one; only the last
    // handler logs, once per event.
    events.AddEventHandler([](const pelix_event&) { throw std::runtime_error("handler"); });
    events.AddEventHandler(EventManager::EventHandler{});
    events.AddEventHandler([](const pelix_event&) { throw 42; });
    events.AddEventHandler([&log](const pelix_event&) { log.add("last"); });
    sendEntity(1);
    sendEntity(2);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"last", "last"}));
}

TEST_F(Managers, EveryHandlerSeesTheSameCopyOfTheText) {
    EventManager events(handle());
    std::vector<const char*> pointers;
    Log log;
    for (int i = 0; i < 2; ++i) {
        events.AddEventHandler([&](const pelix_event& e) {
            // Records the text pointer each handler receives, so the test can tell whether both
            // handlers of one event share a single copy.
            pointers.push_back(e.extra_message);
            log.add(text(e));
        });
    }
    sendEntity(1, "spoken");
    sendEntity(2);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"spoken", "spoken", "(null)", "(null)"}));
    ASSERT_EQ(pointers.size(), 4u);
    // Only the first event's pointers are compared; for the event without text both pointers are
    // null anyway.
    EXPECT_EQ(pointers[0], pointers[1]);
}

TEST_F(Managers, AHandlerMayAddHandlersForTheNextEvent) {
    EventManager events(handle());
    Log log;
    bool added = false;
    // The added flag makes the first call the only one that registers a handler. The new handler
    // is not run for the event that added it, so it first logs on event 2.
    events.AddEventHandler([&](const pelix_event& e) {
        log.add("first:" + std::to_string(e.data.registered.id));
        if (!added) {
            added = true;
            events.AddEventHandler([&log](const pelix_event& later) {
                log.add("added:" + std::to_string(later.data.registered.id));
            });
        }
    });
    sendEntity(1);
    sendEntity(2);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"first:1", "first:2", "added:2"}));
}

TEST(ManagersWithoutDevice, AHandlerKeptWhileTheHandleIsEmptyRunsOnceItHoldsADevice) {
    HandleOnPeer device(pelix_CreateOrbline);
    // The destroy leaves device.handle empty while its storage lives on, so the manager is made on
    // a handle that holds no device.
    pelix_DestroyOrbline(&device.handle);  // empty now
    EventManager events(&device.handle);
    Log log;
    // The call reports an error, yet the handler is kept: the expected log shows it running once a
    // device exists in the same handle.
    EXPECT_EQ(events.AddEventHandler([&log](const pelix_event&) { log.add("early"); }),
              PELIX_ERR_INVALID_ARGUMENT);
    ASSERT_EQ(pelix_CreateOrbline(&device.handle), PELIX_OK);
    ASSERT_EQ(device.connect(), PELIX_OK);
    EXPECT_EQ(events.AddEventHandler([&log](const pelix_event&) { log.add("late"); }), PELIX_OK);
    // A bare custom event is enough, since neither handler looks at its contents.
    device.peer.sendEvent(PELIX_EVENT_CUSTOM);
    ASSERT_TRUE(device.peer.flush());
    EXPECT_EQ(log.take(), (std::vector<std::string>{"early", "late"}));
}

// ---- EventManager: destruction in either order ----

TEST_F(Managers, ManagerDestroyedBeforeItsHandle) {
    Log log;
    {
        EventManager events(handle());
        // The handler holds an object that dies with the manager's handlers.
        auto owned = std::make_shared<std::string>("owned");
        // owned is captured by value, so its lifetime is tied to the manager's handler list.
        events.AddEventHandler([&log, owned](const pelix_event&) { log.add(*owned); });
        sendEntity(1);
    }
    // With the manager gone, this event must log nothing; only the first event's "owned" entry
    // appears.
    sendEntity(2);  // reaches the detached state only
    EXPECT_EQ(log.take(), (std::vector<std::string>{"owned"}));
    // The device goes only after the manager, which is the order this test covers.
    device.reset();
}

TEST_F(Managers, HandleDestroyedBeforeItsManager) {
    Log log;
    auto events = std::make_unique<EventManager>(handle());
    events->AddEventHandler([&log](const pelix_event&) { log.add("seen"); });
    sendEntity(1);
    // Destroys the device in place while the manager still points at handle(); the manager's
    // queries afterwards give empty results.
    pelix_DestroyOrbline(handle());  // the device goes; the record stays, empty
    EXPECT_EQ(log.take(), (std::vector<std::string>{"seen"}));
    EXPECT_TRUE(events->GetEvents().empty());
    EXPECT_EQ(events->GetLatestEvent(), std::nullopt);
    // The manager is destroyed last, after its device.
    events.reset();
}

// Managers come and go on one thread while events keep arriving on the
// receive thread.
TEST_F(Managers, ManagersDestroyedWhileEventsArrive) {
    std::atomic<bool> stop{false};
    // Sends and flushes custom events carrying "x" until stop is set, so events keep arriving
    // while managers are built and destroyed.
    std::thread sender([&] {
        while (!stop) {
            device->peer.sendEvent(PELIX_EVENT_CUSTOM, {}, ascii("x"));
            device->peer.flush();
        }
    });
    // Each manager's handler count, and what it was once the manager was gone.
    std::vector<std::pair<std::shared_ptr<std::atomic<int>>, int>> counts;
    // Each of the 200 rounds makes a manager, waits until its handler has run at least once, then
    // destroys it while deliveries continue.
    for (int i = 0; i < 200; ++i) {
        auto counter = std::make_shared<std::atomic<int>>(0);
        {
            EventManager events(handle());
            // The counter is captured by shared_ptr, so it outlives the manager and can still be
            // read after destruction.
            events.AddEventHandler([counter](const pelix_event& e) {
                ++*counter;
                // A failed ASSERT inside the handler only returns from the lambda; the failure is
                // still recorded.
                ASSERT_STREQ(e.extra_message, "x");
            });
            // Destroyed while its handler is being called.
            ASSERT_TRUE(pelix::test::waitUntil([&] { return *counter > 0; }))
                << "manager " << i << " heard no event";
        }
        // Snapshot of the count taken right after the manager is destroyed.
        counts.emplace_back(counter, counter->load());
    }
    stop = true;
    sender.join();
    // A delivery under way at the destruction still calls the handlers it
    // copied, once; nothing later reaches them.
    for (std::size_t i = 0; i < counts.size(); ++i) {
        // A delivery already under way may add one more call: a snapshot of 3 allows a final count
        // of 3 or 4, but not 5.
        EXPECT_LE(*counts[i].first, counts[i].second + 1)
            << "manager " << i << " heard more than one event after it was destroyed";
    }
}

// ---- EventManager: queries ----

TEST_F(Managers, GetEventsHandsOverAtMost64AndKeepsTheRest) {
    EventManager events(handle());
    // Seventy events carry their id in the low byte. Even ids carry the text "t<id>" and odd ids
    // carry none, so both text cases go through the queue.
    for (std::uint16_t id = 0; id < 70; ++id) {
        device->peer.sendEvent(PELIX_EVENT_REGISTERED_ENTITY, {static_cast<std::uint8_t>(id), 0},
                               id % 2 == 0 ? ascii("t" + std::to_string(id)) : Bytes{});
    }
    ASSERT_TRUE(device->peer.flush());

    const std::vector<pelix_event> first = events.GetEvents();
    // The first call returns the 64 oldest events in order. The second returns ids 64 to 69, and a
    // third returns nothing.
    ASSERT_EQ(first.size(), 64u);
    for (std::uint32_t i = 0; i < 64; ++i) {
        EXPECT_EQ(first[i].data.registered.id, i);
        EXPECT_EQ(text(first[i]), i % 2 == 0 ? "t" + std::to_string(i) : "(null)");
    }
    const std::vector<pelix_event> rest = events.GetEvents();
    ASSERT_EQ(rest.size(), 6u);
    for (std::uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(rest[i].data.registered.id, 64 + i);
    }
    EXPECT_TRUE(events.GetEvents().empty());
}

TEST_F(Managers, LatestEvent) {
    EventManager events(handle());
    pelix_event out{};
    // With no event received yet the call returns PELIX_ERR_TIMEOUT, and the optional overload
    // turns that failure into nullopt.
    EXPECT_EQ(events.GetLatestEvent(out), PELIX_ERR_TIMEOUT) << "no event yet";
    EXPECT_EQ(events.GetLatestEvent(), std::nullopt);

    sendEntity(0x1234, "latest");
    ASSERT_EQ(events.GetLatestEvent(out), PELIX_OK);
    // The two bytes {0x34, 0x12} sent by sendEntity come back as the id 0x1234.
    EXPECT_EQ(out.data.registered.id, 0x1234u);
    const std::optional<pelix_event> latest = events.GetLatestEvent();
    ASSERT_TRUE(latest.has_value());
    EXPECT_EQ(latest->type, static_cast<std::uint32_t>(PELIX_EVENT_REGISTERED_ENTITY));
    EXPECT_EQ(text(*latest), "latest");

    pelix_Disconnect(handle());
    // Once disconnected, the latest event is no longer available and the call reports
    // PELIX_ERR_NOT_CONNECTED.
    EXPECT_EQ(events.GetLatestEvent(out), PELIX_ERR_NOT_CONNECTED);
    EXPECT_EQ(events.GetLatestEvent(), std::nullopt);
}

// ---- ConfigManager ----

TEST_F(Managers, RequestConfigAnswersTheDevicesText) {
    // The answer is set up before the request, so the peer replies to it.
    device->peer.answerConfig(std::string("{\"a\":1}"));
    ConfigManager config(handle());
    std::string out = "stale";
    EXPECT_EQ(config.RequestConfig(out, 5000), PELIX_OK);
    EXPECT_EQ(out, "{\"a\":1}");

    char* block = nullptr;
    ASSERT_EQ(config.RequestConfigAlloc(&block, 5000), PELIX_OK);
    ASSERT_NE(block, nullptr);
    // Eight bytes cover the seven characters of {"a":1} plus the terminating NUL.
    EXPECT_EQ(std::memcmp(block, "{\"a\":1}", 8), 0) << "the text and its NUL";
    // The block from RequestConfigAlloc is released with pelix_FreeString.
    pelix_FreeString(block);
}

TEST_F(Managers, RequestConfigTimeOutIsClampedNotWrapped) {
    // A time-out above INT_MAX must still wait for the answer, not turn
    // negative on its way to the device base.
    device->peer.answerConfig(std::string("{}"));
    ConfigManager config(handle());
    // INT_MAX + 1 and UINT32_MAX are the smallest and largest unsigned values that would turn
    // negative as an int, becoming INT_MIN and -1. Both must still wait and get "{}".
    for (const std::uint32_t timeout : {std::uint32_t{UINT32_MAX}, std::uint32_t{INT_MAX} + 1u}) {
        std::string out;
        EXPECT_EQ(config.RequestConfig(out, timeout), PELIX_OK) << timeout;
        EXPECT_EQ(out, "{}");
    }
}

TEST_F(Managers, RequestConfigFailures) {
    ConfigManager config(handle());
    std::string out = "stale";
    // Nothing has been set up for the peer to answer, so the wait of 50 runs out and the output is
    // cleared.
    EXPECT_EQ(config.RequestConfig(out, 50), PELIX_ERR_TIMEOUT) << "the peer keeps silent";
    EXPECT_TRUE(out.empty());

    // Called once to drain the transmissions recorded so far, so the next check sees only new
    // ones.
    device->sent();
    // Starts at an arbitrary non-null address, so the test can tell that a failing call leaves it
    // as it was.
    char* block = reinterpret_cast<char*>(&out);
    EXPECT_EQ(config.RequestConfigAlloc(nullptr, 50), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(device->sent().empty()) << "no request without an out pointer";
    EXPECT_EQ(config.RequestConfigAlloc(&block, 50), PELIX_ERR_TIMEOUT);
    EXPECT_EQ(block, reinterpret_cast<char*>(&out)) << "untouched on failure";

    // A zero-initialized orb_base_t holds no device, which the manager reports as an argument
    // error.
    orb_base_t empty{};
    ConfigManager onEmpty(&empty);
    EXPECT_EQ(onEmpty.RequestConfig(out, 50), PELIX_ERR_INVALID_ARGUMENT);
}

TEST_F(Managers, SetConfigUploadsWhatOneTransmissionCarries) {
    ConfigManager config(handle());
    struct Case {
        std::size_t size;
        pelix_error result;
    };
    // The sizes bracket the limit. 0 and 4048 are refused with nothing sent, while 12 and 4047
    // each go out as one File transmission.
    for (const Case& c : {Case{0, PELIX_ERR_INVALID_ARGUMENT}, Case{12, PELIX_OK},
                          Case{4047, PELIX_OK}, Case{4048, PELIX_ERR_INVALID_ARGUMENT}}) {
        const std::string json(c.size, 'j');
        EXPECT_EQ(config.SetConfig(json), c.result) << c.size;
        const auto messages = device->sent();
        if (c.result != PELIX_OK) {
            EXPECT_TRUE(messages.empty()) << c.size;
            continue;
        }
        ASSERT_EQ(messages.size(), 1u) << c.size;
        EXPECT_EQ(messages[0].type, TransmissionType::File);
        // The JSON must appear unchanged after the transmission's first 37 bytes.
        EXPECT_EQ(std::string(messages[0].payload.begin() + 37, messages[0].payload.end()), json);
    }
    pelix_Disconnect(handle());
    EXPECT_EQ(config.SetConfig("{}"), PELIX_ERR_NOT_CONNECTED);
}

// ---- The device base's factories ----

TEST_F(Managers, FactoriesMakeOneManagerEachOnTheObjectsOwnHandle) {
    // Reaches the C++ device base behind the C handle through internal helpers, so its factory
    // methods can be called directly.
    pelix::internal::BasePelixDevice* base =
        pelix_c_sdk::internal::deviceBaseOf(pelix_c_sdk::internal::internalOf(handle()));
    ASSERT_NE(base, nullptr);

    // First use from two threads at once still makes one of each.
    EventManager* fromThread = nullptr;
    ConfigManager* configFromThread = nullptr;
    // The other thread asks for both managers at the same moment the test thread makes its first
    // request.
    std::thread other([&] {
        fromThread = &base->GetEventManager();
        configFromThread = &base->GetConfigManager();
    });
    EventManager& events = base->GetEventManager();
    ConfigManager& config = base->GetConfigManager();
    other.join();
    // Both threads must get the same object, so only one of each manager was made.
    EXPECT_EQ(&events, fromThread);
    EXPECT_EQ(&config, configFromThread);

    Log log;
    ASSERT_EQ(events.AddEventHandler(
                  [&log](const pelix_event& e) { log.add(std::to_string(e.data.registered.id)); }),
              PELIX_OK);
    sendEntity(5);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"5"}));

    device->peer.answerConfig(std::string("{}"));
    std::string out;
    EXPECT_EQ(config.RequestConfig(out, 5000), PELIX_OK);
    EXPECT_EQ(out, "{}");
    // The device goes with its managers, the event manager still registered.
    device.reset();
}

// Inside a callback of the device its destroy is carried out once the
// callback has returned: the factory managers still exist there, detached.
TEST_F(Managers, FactoryManagersAreDetachedWithTheirDevice) {
    pelix::internal::BasePelixDevice* base =
        pelix_c_sdk::internal::deviceBaseOf(pelix_c_sdk::internal::internalOf(handle()));
    ASSERT_NE(base, nullptr);
    // Shared with the C callback through its user pointer. done is atomic because the callback
    // writes it on the receive thread while the test polls it.
    struct Probe {
        orb_base_t* handle;
        EventManager* events;
        ConfigManager* config;
        std::atomic<bool> done{false};
        pelix_error latest = PELIX_OK, added = PELIX_OK, requested = PELIX_OK, set = PELIX_OK;
    } probe{handle(), &base->GetEventManager(), &base->GetConfigManager()};
    ASSERT_EQ(probe.events->AddEventHandler([](const pelix_event&) {}), PELIX_OK);
    // A raw C handler registered next to the factory manager's handler; it destroys the device
    // from inside a callback and records what each manager call returns.
    ASSERT_EQ(pelix_AddEventHandler(
                  handle(),
                  [](pelix_event*, void* user) {
                      auto* p = static_cast<Probe*>(user);
                      // Later events return at once, so the destroy and the calls run only once.
                      if (p->done) {
                          return;
                      }
                      // Inside the callback the destroy takes effect only after the callback
                      // returns, yet the managers already answer PELIX_ERR_INVALID_HANDLE.
                      pelix_DestroyOrbline(p->handle);
                      pelix_event event{};
                      p->latest = p->events->GetLatestEvent(event);
                      p->added = p->events->AddEventHandler([](const pelix_event&) {});
                      std::string out;
                      p->requested = p->config->RequestConfig(out, 10);
                      p->set = p->config->SetConfig("{}");
                      p->done = true;
                  },
                  &probe),
              PELIX_OK);
    // Not flushed: the test waits on done instead, since the callback destroys the device.
    device->peer.sendEvent(PELIX_EVENT_REGISTERED_ENTITY, {1, 0});
    ASSERT_TRUE(pelix::test::waitUntil([&] { return probe.done.load(); }));
    EXPECT_EQ(probe.latest, PELIX_ERR_INVALID_HANDLE);
    EXPECT_EQ(probe.added, PELIX_ERR_INVALID_HANDLE);
    EXPECT_EQ(probe.requested, PELIX_ERR_INVALID_HANDLE);
    EXPECT_EQ(probe.set, PELIX_ERR_INVALID_HANDLE);
    // The device is closed exactly once, after the callback has returned.
    EXPECT_TRUE(pelix::test::waitUntil([&] { return device->table().closeCalls() == 1; }));
}

// ---- A device destroyed while its managers are in use ----

// One thread keeps querying while events arrive and another destroys the
// device: each call either reaches the device or answers 2, never a freed
// one.
TEST_F(Managers, DeviceDestroyedWhileAnotherThreadQueries) {
    std::atomic<int> delivered{0};
    EventManager events(handle());
    ConfigManager config(handle());
    // The handler calls back into the same manager from the receive thread while the user thread
    // is querying it.
    const auto handler = [&events, &delivered](const pelix_event&) {
        events.GetEvents();
        ++delivered;
    };
    ASSERT_EQ(events.AddEventHandler(handler), PELIX_OK);
    std::atomic<int> calls{0};
    // Written only by the user thread and read after join, which orders the write before the read.
    pelix_error last = PELIX_OK;
    std::thread user([&] {
        pelix_event event{};
        for (;;) {
            last = events.GetLatestEvent(event);
            // Either result means the handle no longer holds a device; the test expects
            // PELIX_ERR_INVALID_HANDLE.
            if (last == PELIX_ERR_INVALID_HANDLE || last == PELIX_ERR_INVALID_ARGUMENT) {
                return;
            }
            events.GetEvents();
            config.SetConfig("{}");
            ++calls;
        }
    });
    // The querying thread's writes keep the peer busy, so a wait for an idle
    // peer may never end: wait for the events themselves.
    for (int i = 0; i < 20; ++i) {
        queueEntity(static_cast<std::uint16_t>(i));
    }
    EXPECT_TRUE(pelix::test::waitUntil([&] { return delivered.load() == 20; }));
    // Waits for more than 50 query rounds, so the destroy lands while the loop is busy.
    EXPECT_TRUE(pelix::test::waitUntil([&] { return calls.load() > 50; }));
    pelix_DestroyOrbline(handle());
    user.join();
    EXPECT_EQ(last, PELIX_ERR_INVALID_HANDLE);
}

TEST(ManagerFactories, ABareCoreGivesManagersWithoutAHandle) {
    // An OrblineCore built on its own has no handle. Its factories still return one manager each,
    // and every call tried here fails with PELIX_ERR_INVALID_ARGUMENT.
    pelix::internal::OrblineCore core;
    EventManager& events = core.GetEventManager();
    EXPECT_EQ(&events, &core.GetEventManager());
    EXPECT_EQ(events.AddEventHandler([](const pelix_event&) {}), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(events.GetEvents().empty());
    std::string out;
    EXPECT_EQ(core.GetConfigManager().RequestConfig(out, 10), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(core.GetConfigManager().SetConfig("{}"), PELIX_ERR_INVALID_ARGUMENT);
}

}  // namespace managers_test
