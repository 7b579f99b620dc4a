/*
 * Checks the per-module payload queues and callbacks of the C++ device variants, run once for
 * Orbline and once for Glowmast through a typed test suite. The ModuleQueues fixture connects a
 * DeviceOnPeer link. queue sends a batch of module records as one module-data message and flushes
 * it, and takeAll drains GetLatestModuleData for one name until it stops returning PELIX_OK.
 * Payloads reach the C++ side only when PollModules runs; each then goes to the module's callback
 * on the polling thread and to its queue, which keeps at most kModuleQueueLimit entries. A last
 * test races cache clearing against registration.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DeviceOnPeer.hpp"
#include "foundation/IDCreator.hpp"
#include "pelix/device.hpp"
#include "pelix/pelix.h"
#include "support/Bytes.hpp"
#include "support/LogCapture.hpp"

namespace module_queues_test {

using pelix::device::BaseOrblineVariant;
using pelix::device::Glowmast;
using pelix::device::Orbline;
using pelix::internal::IDCreator;
using pelix::test::Bytes;
using pelix::test::DeviceOnPeer;
using pelix::test::LogCapture;
using pelix::test::moduleDataPayload;

// Record ids are made from module names with IDCreator::createId, so records sent as kTemp belong
// to the module asked for as "temp".
const std::uint16_t kTemp = IDCreator::createId("temp");
const std::uint16_t kHumidity = IDCreator::createId("humidity");

template <typename Model>
class ModuleQueues : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(link.connect(), PELIX_OK); }
    void queue(const std::vector<std::pair<std::uint16_t, Bytes>>& records) {
        link.peer.sendModuleData(moduleDataPayload(records));
        ASSERT_TRUE(link.peer.flush());
    }
    BaseOrblineVariant& device() { return *link.device; }
    // Every payload GetLatestModuleData hands out now.
    std::vector<Bytes> takeAll(const char* name) {
        std::vector<Bytes> out;
        Bytes payload;
        // Stops at the first result that is not PELIX_OK, which for a drained queue is
        // PELIX_ERR_TIMEOUT.
        while (device().GetLatestModuleData(name, payload) == PELIX_OK) {
            out.push_back(payload);
        }
        return out;
    }
    DeviceOnPeer<Model> link;
};

using Models = ::testing::Types<Orbline, Glowmast>;
TYPED_TEST_SUITE(ModuleQueues, Models);

TYPED_TEST(ModuleQueues, FirstQueryRegistersAndPayloadsComeOutOldestFirst) {
    Bytes payload{9};
    // An empty name is refused outright, and payload keeps its {9}.
    EXPECT_EQ(this->device().GetLatestModuleData("", payload), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(this->device().GetLatestModuleData("temp", payload), PELIX_ERR_TIMEOUT)
        << "registered now, nothing polled yet";
    EXPECT_EQ(payload, Bytes{9});

    this->queue({{kTemp, {1}}, {kHumidity, {7}}, {kTemp, {2, 2}}, {kTemp, {3, 3, 3}}});
    // Before PollModules the records have not reached the C++ queues, so takeAll finds none.
    EXPECT_TRUE(this->takeAll("temp").empty()) << "nothing arrives without a poll";
    this->device().PollModules();
    EXPECT_EQ(this->takeAll("temp"), (std::vector<Bytes>{{1}, {2, 2}, {3, 3, 3}}));
    EXPECT_EQ(this->device().GetLatestModuleData("temp", payload), PELIX_ERR_TIMEOUT);
    // "humidity" was never asked for or registered, so its record gets no queue.
    EXPECT_TRUE(this->takeAll("humidity").empty()) << "an unregistered module stays in the C layer";
}

TYPED_TEST(ModuleQueues, CallbackAndQueueBothGetEveryPayload) {
    std::vector<Bytes> seen;
    std::thread::id thread;
    this->device().RegisterModule("temp", [&](const std::vector<std::uint8_t>& data) {
        seen.push_back(data);
        thread = std::this_thread::get_id();
    });
    // The later empty callback does not replace the earlier one, which still sees {4, 5}.
    this->device().RegisterModule("temp", {});  // an empty callback keeps the earlier one
    this->queue({{kTemp, {4, 5}}});
    this->device().PollModules();
    EXPECT_EQ(seen, (std::vector<Bytes>{{4, 5}}));
    EXPECT_EQ(thread, std::this_thread::get_id()) << "callbacks run on the polling thread";
    EXPECT_EQ(this->takeAll("temp"), (std::vector<Bytes>{{4, 5}}));
}

TYPED_TEST(ModuleQueues, CallbacksSurviveAReconnectAndQueuesDoNot) {
    std::vector<Bytes> seen;
    this->device().RegisterModule("temp",
                                  [&](const std::vector<std::uint8_t>& d) { seen.push_back(d); });
    this->queue({{kTemp, {1}}});
    this->device().PollModules();
    // A disconnect drops the queued payload but keeps the registered callback.
    this->device().Disconnect();
    Bytes payload;
    EXPECT_FALSE(this->device().PopModuleData("temp", payload))
        << "the queue went with the disconnect";

    // Reconnecting the same device; the callback registered before the disconnect receives {2}
    // without being registered again.
    ASSERT_EQ(this->link.connect(), PELIX_OK);
    this->queue({{kTemp, {2}}});
    this->device().PollModules();
    EXPECT_EQ(seen, (std::vector<Bytes>{{1}, {2}}));
    EXPECT_EQ(this->takeAll("temp"), (std::vector<Bytes>{{2}}));
}

TYPED_TEST(ModuleQueues, AThrowingCallbackIsLoggedAndThePollGoesOn) {
    LogCapture log;
    std::vector<Bytes> seen;
    this->device().RegisterModule("temp", [&](const std::vector<std::uint8_t>& d) {
        seen.push_back(d);
        // Throws only for the first payload; the second record still reaches this callback.
        if (d[0] == 1) {
            throw std::runtime_error("sensor glitch");
        }
    });
    this->device().RegisterModule("humidity", [](const std::vector<std::uint8_t>&) { throw 42; });
    this->queue({{kTemp, {1}}, {kTemp, {2}}, {kHumidity, {3}}});
    EXPECT_NO_THROW(this->device().PollModules());
    EXPECT_EQ(seen, (std::vector<Bytes>{{1}, {2}}));
    // A std::exception is logged with its what() text, and the thrown int with the plain message.
    EXPECT_EQ(log.count("Module temp callback threw: sensor glitch"), 1u);
    EXPECT_EQ(log.count("Module humidity callback threw"), 1u);
    // Both temp payloads were queued even though the callback threw on one of them.
    EXPECT_EQ(this->takeAll("temp").size(), 2u);
}

// An application that only uses callbacks never reads the queue: it keeps
// the newest payloads and says so once per episode, not once per payload.
TYPED_TEST(ModuleQueues, EachQueueKeepsTheNewest1024AndLogsOncePerEpisode) {
    LogCapture log;
    int calls = 0;
    this->device().RegisterModule("temp", [&](const std::vector<std::uint8_t>&) { ++calls; });
    // Records of 2 bytes, polled every 500 so that the C layer's own bound
    // never drops any.
    auto send = [&](int first, int count) {
        // Sends in batches of 500 records, each polled before the next is sent.
        for (int start = first; start < first + count; start += 500) {
            std::vector<std::pair<std::uint16_t, Bytes>> records;
            for (int i = start; i < std::min(first + count, start + 500); ++i) {
                records.push_back(
                    {kTemp,
                     {static_cast<std::uint8_t>(i & 0xFF), static_cast<std::uint8_t>(i >> 8)}});
            }
            this->queue(records);
            this->device().PollModules();
        }
    };
    const int limit = static_cast<int>(BaseOrblineVariant::kModuleQueueLimit);
    // limit + 600 records: the callback sees all of them, the queue keeps the newest limit, and
    // one "queue full" line is logged for the whole run.
    send(0, limit + 600);
    EXPECT_EQ(calls, limit + 600);
    EXPECT_EQ(log.count("Module temp: queue full"), 1u);
    EXPECT_EQ(log.lines().size(), 1u);

    const std::vector<Bytes> kept = this->takeAll("temp");
    ASSERT_EQ(kept.size(), BaseOrblineVariant::kModuleQueueLimit);
    EXPECT_EQ(kept.front(), (Bytes{600 & 0xFF, 600 >> 8})) << "the 600 oldest were dropped";
    const int last = limit + 599;
    EXPECT_EQ(kept.back(), (Bytes{static_cast<std::uint8_t>(last & 0xFF),
                                  static_cast<std::uint8_t>(last >> 8)}));

    // takeAll above emptied the queue, so overflowing it again starts a new episode and logs a
    // second line.
    send(0, limit + 1);
    EXPECT_EQ(log.count("Module temp: queue full"), 2u) << "reading the queue ended the episode";
}

TYPED_TEST(ModuleQueues, TheDispatcherIsMadeOnceAndOnlyStoppedByADisconnect) {
    // The dispatcher is made on first request and the same object comes back afterwards, even
    // after a disconnect.
    pelix::modules::ModuleDataDispatcher& dispatcher = this->device().GetModuleDispatcher();
    EXPECT_EQ(&this->device().GetModuleDispatcher(), &dispatcher);
    this->device().Disconnect();
    EXPECT_EQ(&this->device().GetModuleDispatcher(), &dispatcher);
    dispatcher.Stop();
}

// A clear racing a registration must leave the C layer registered exactly
// when the C++ side thinks it is: otherwise payloads stop for good.
TEST(ModuleRegistrationRace, CppAndCAgreeAfterEveryRace) {
    DeviceOnPeer<Orbline> link;
    ASSERT_EQ(link.connect(), PELIX_OK);
    BaseOrblineVariant& device = *link.device;
    orb_base_t* handle = device.GetCBasePtr();
    // 500 rounds, each with a clear and a registration started on two threads at once.
    for (int round = 0; round < 500; ++round) {
        // The module starts each round registered, so the clear and the registration race over a
        // registered module.
        device.EnsureModuleRegistered("temp");
        std::thread clearer([&] { device.ClearModuleCache(); });
        std::thread registrar([&] { device.EnsureModuleRegistered("temp"); });
        clearer.join();
        registrar.join();
        // Registers with C unless the C++ side believes it already did.
        device.EnsureModuleRegistered("temp");
        // Unregistering must succeed in every round, so the C layer must be registered after the
        // final EnsureModuleRegistered.
        ASSERT_EQ(pelix_UnregisterModule(handle, "temp"), PELIX_OK) << "round " << round;
        // Clearing the C++ cache here makes the next round's first call register with the C layer
        // again.
        device.ClearModuleCache();
    }
}

}  // namespace module_queues_test
