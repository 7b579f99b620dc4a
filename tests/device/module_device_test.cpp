/*
 * Exercises how the module side of the device hands out records queued per module name, both by
 * direct lookup and by polling into registered callbacks. Most tests feed records through a
 * connected `CoreOnPeer<GlowmastCore>` link whose peer sends module data. A few use bare
 * `BaseModuleDevice` subclasses: one without a device, and one whose lookup is overridden. They
 * check the result codes, oldest-first order and record loss under a concurrent sender. They also
 * check the polling switch, re-registration inside a running callback, and exceptions escaping a
 * poll.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CoreOnPeer.hpp"
#include "device/BaseModuleDevice.hpp"
#include "device/GlowmastCore.hpp"
#include "foundation/IDCreator.hpp"

namespace {

using namespace std::chrono_literals;
using pelix::internal::BaseModuleDevice;
using pelix::internal::BasePelixDevice;
using pelix::internal::GlowmastCore;
using pelix::internal::IDCreator;
using pelix::internal::IModuleDevice;
using pelix::test::Bytes;
using pelix::test::CoreOnPeer;
using pelix::test::moduleDataPayload;

const std::uint16_t kTemp = IDCreator::createId("temp");
const std::uint16_t kHumidity = IDCreator::createId("humidity");

// A module base without a device; counts how often it was asked for one.
class NoDevice : public BaseModuleDevice {
  public:
    // Only the non-const lookup is counted, so `lookups` shows how often the non-const path asked
    // for a device.
    BasePelixDevice* GetModuleBasePtr() override {
        ++lookups;
        return nullptr;
    }
    const BasePelixDevice* GetModuleBasePtr() const override { return nullptr; }
    int lookups = 0;
};

class ModuleTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(link.connect()); }

    // Has the peer send all records as one module-data payload, then calls `deliver()` on the link
    // so the core holds them before the test reads.
    void queue(const std::vector<std::pair<std::uint16_t, Bytes>>& records) {
        link.peer.sendModuleData(moduleDataPayload(records));
        link.deliver();
    }

    // The module's records as GetLatestModuleData hands them out, until it
    // answers something other than 0.
    std::vector<Bytes> takeAll(const char* name) {
        // Reads until the first non-OK result, so a module with nothing queued gives an empty
        // vector.
        std::vector<Bytes> out;
        Bytes record;
        while (modules().GetLatestModuleData(name, record) == PELIX_OK) {
            out.push_back(record);
        }
        return out;
    }

    // The core is used only through the `IModuleDevice` interface, so the tests see what any
    // module caller sees.
    IModuleDevice& modules() { return link.core; }

    CoreOnPeer<GlowmastCore> link;
};

// ---- GetLatestModuleData ----

TEST(ModuleResultCodes, EmptyNameNoDeviceAndNothingQueued) {
    NoDevice none;
    GlowmastCore neverConnected;
    Bytes out{7, 7};

    // The tests expect an empty name to be checked before anything else.
    EXPECT_EQ(none.GetLatestModuleData("", out), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(none.lookups, 0) << "an empty name is refused before the device is looked for";
    // With a name but no device, the answer is an invalid handle, and that call is the one lookup.
    EXPECT_EQ(none.GetLatestModuleData("temp", out), PELIX_ERR_INVALID_HANDLE);
    EXPECT_EQ(none.lookups, 1);
    // A core that never connected reports a time-out rather than a bad handle, yet still refuses
    // an empty name first.
    EXPECT_EQ(neverConnected.GetLatestModuleData("temp", out), PELIX_ERR_TIMEOUT);
    EXPECT_EQ(neverConnected.GetLatestModuleData("", out), PELIX_ERR_INVALID_ARGUMENT);
    // `out` was pre-filled so that any write by the four failing calls would show.
    EXPECT_EQ(out, (Bytes{7, 7})) << "a failed call leaves the output alone";
}

TEST_F(ModuleTest, RecordsComeOutOldestFirstOneAtATime) {
    // Four temp records, one of them empty, are interleaved with one humidity record, so order and
    // separation per module are checked together.
    queue({{kTemp, {1}}, {kHumidity, {9, 9}}, {kTemp, {2, 2}}, {kTemp, {}}, {kTemp, {3, 3, 3}}});

    // Five filler bytes, longer than the one-byte answer, would show if the call appended instead
    // of replacing.
    Bytes out{0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(modules().GetLatestModuleData("temp", out), PELIX_OK);
    EXPECT_EQ(out, (Bytes{1})) << "the output is replaced, not appended to";
    EXPECT_EQ(takeAll("temp"), (std::vector<Bytes>{{2, 2}, {}, {3, 3, 3}}));
    // Once drained, a name answers with a time-out, not an empty OK record.
    EXPECT_EQ(modules().GetLatestModuleData("temp", out), PELIX_ERR_TIMEOUT);
    EXPECT_EQ(takeAll("humidity"), (std::vector<Bytes>{{9, 9}})) << "other modules untouched";
}

TEST_F(ModuleTest, RecordsQueuedWhileTheApplicationTakesThemAreNotLost) {
    constexpr int kBatches = 50;
    constexpr int kPerBatch = 4;
    // The sender thread sends 50 payloads back to back with no `deliver()` call. Each record's
    // value is its position in the whole stream: batch 3, record 2 gives 3 * 4 + 2 = 14.
    std::thread device([this] {
        for (int b = 0; b < kBatches; ++b) {
            std::vector<std::pair<std::uint16_t, Bytes>> records;
            for (int i = 0; i < kPerBatch; ++i) {
                records.push_back({kTemp, {static_cast<std::uint8_t>(b * kPerBatch + i)}});
            }
            link.peer.sendModuleData(moduleDataPayload(records));
        }
    });
    std::vector<int> seen;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    Bytes record;
    // Spins on the lookup, ignoring non-OK answers, until all 200 records are seen or 30 seconds
    // pass, so a lost record shows as a short count rather than a hang.
    while (seen.size() < kBatches * kPerBatch && std::chrono::steady_clock::now() < deadline) {
        if (modules().GetLatestModuleData("temp", record) == PELIX_OK) {
            ASSERT_EQ(record.size(), 1u);
            seen.push_back(record[0]);
        }
    }
    device.join();
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kBatches * kPerBatch));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // All 200 values are below 256, so the mask leaves them unchanged and the check demands
        // strict arrival order with none skipped or repeated.
        ASSERT_EQ(seen[i], static_cast<int>(i & 0xFF)) << "at " << i;
    }
}

// ---- PollModules ----

TEST_F(ModuleTest, PollingIsOffUntilEnabledAndKeepsTheRecordsMeanwhile) {
    std::vector<Bytes> delivered;
    modules().RegisterModule("temp", [&](const Bytes& data) { delivered.push_back(data); });
    queue({{kTemp, {1}}, {kTemp, {2}}});

    // With polling still off, a poll delivers nothing and the two records stay queued.
    modules().PollModules();
    EXPECT_TRUE(delivered.empty());

    modules().SetModulePollingEnabled(true);
    modules().PollModules();
    EXPECT_EQ(delivered, (std::vector<Bytes>{{1}})) << "one record per module and poll";
    // Two polls on the one remaining record: the first delivers {2}, and the second finds nothing
    // and calls nothing.
    modules().PollModules();
    modules().PollModules();
    EXPECT_EQ(delivered, (std::vector<Bytes>{{1}, {2}}));

    modules().SetModulePollingEnabled(false);
    queue({{kTemp, {3}}});
    modules().PollModules();
    EXPECT_EQ(delivered.size(), 2u);
    // Records that arrive while polling is off are still there for a direct lookup.
    EXPECT_EQ(takeAll("temp"), (std::vector<Bytes>{{3}}));
}

TEST_F(ModuleTest, ReRegisteringANameKeepsOnlyTheLatestCallback) {
    int first = 0;
    std::vector<Bytes> second;
    modules().RegisterModule("temp", [&](const Bytes&) { ++first; });
    // The second registration replaces the first, so the first callback's counter must stay 0.
    modules().RegisterModule("temp", [&](const Bytes& data) { second.push_back(data); });
    modules().SetModulePollingEnabled(true);
    queue({{kTemp, {4}}, {kTemp, {5}}});

    modules().PollModules();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, (std::vector<Bytes>{{4}}));
}

TEST_F(ModuleTest, CallbackMayRegisterAndReplaceModulesDuringAPoll) {
    std::vector<std::string> calls;
    modules().SetModulePollingEnabled(true);
    // The outer callback captures its own `tag` by value. The test expects that state to still be
    // readable after the callback has replaced its own registration.
    modules().RegisterModule("temp", [this, &calls, tag = std::string("old temp")](const Bytes&) {
        // Replaces the callback that is running, then uses its own state.
        modules().RegisterModule("temp", [&calls](const Bytes&) { calls.push_back("new temp"); });
        modules().RegisterModule("humidity",
                                 [&calls](const Bytes&) { calls.push_back("humidity"); });
        // The 64 extra names get empty callbacks, which polls skip without taking their (absent)
        // records.
        for (int i = 0; i < 64; ++i) {  // enough names to make the map rehash
            modules().RegisterModule("extra" + std::to_string(i), {});
        }
        calls.push_back(tag);
    });
    queue({{kTemp, {1}}, {kTemp, {2}}, {kHumidity, {3}}});

    // Humidity and the new temp callback, registered mid-poll, are not called in the poll that
    // registered them.
    modules().PollModules();
    EXPECT_EQ(calls, (std::vector<std::string>{"old temp"}))
        << "new names count from the next poll";

    calls.clear();
    modules().PollModules();
    // The order in which modules are visited within one poll is not fixed, so the calls are sorted
    // before comparing.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"humidity", "new temp"}));
}

TEST_F(ModuleTest, EmptyCallbackIsSkippedWithoutTakingItsRecord) {
    modules().RegisterModule("temp", {});
    modules().SetModulePollingEnabled(true);
    queue({{kTemp, {1}}});

    // A poll reaching a module whose callback is empty must neither throw nor take that module's
    // record.
    EXPECT_NO_THROW(modules().PollModules());
    EXPECT_EQ(takeAll("temp"), (std::vector<Bytes>{{1}}));
}

TEST_F(ModuleTest, CallbackKeepsItsOwnStateAcrossPolls) {
    std::vector<int> counts;
    modules().RegisterModule("temp",
                             [&counts, n = 0](const Bytes&) mutable { counts.push_back(++n); });
    modules().SetModulePollingEnabled(true);
    queue({{kTemp, {1}}, {kTemp, {2}}, {kTemp, {3}}});

    for (int i = 0; i < 3; ++i) {
        modules().PollModules();
    }
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 3}));
}

TEST_F(ModuleTest, ExceptionFromACallbackReachesThePollsCaller) {
    std::vector<Bytes> delivered;
    bool fail = true;
    modules().RegisterModule("temp", [&](const Bytes& data) {
        // `std::exchange` returns `true` only on the first call and sets `fail` to `false`, so
        // only the first delivery throws.
        if (std::exchange(fail, false)) {
            throw std::runtime_error("sensor callback failed");
        }
        delivered.push_back(data);
    });
    modules().SetModulePollingEnabled(true);
    queue({{kTemp, {1}}, {kTemp, {2}}});

    // The exception leaves `PollModules`, and the record {1} given to the throwing call is not put
    // back.
    EXPECT_THROW(modules().PollModules(), std::runtime_error);
    modules().PollModules();
    EXPECT_EQ(delivered, (std::vector<Bytes>{{2}}))
        << "the record handed to the failing call is gone";
}

// A module base whose records come from an override, as a derived class may
// supply them.
class ScriptedModules : public NoDevice {
  public:
    // Copies and then erases the entry, so each record is handed out once. An unknown name answers
    // with a time-out. The `std::string` is built because the map's ordering takes `std::string`,
    // not `string_view`.
    int GetLatestModuleData(std::string_view name, std::vector<std::uint8_t>& out) override {
        auto it = records.find(std::string(name));
        if (it == records.end()) {
            return PELIX_ERR_TIMEOUT;
        }
        out = it->second;
        records.erase(it);
        return PELIX_OK;
    }
    std::map<std::string, Bytes> records;
};

TEST(ModulePolling, UsesAnOverriddenLookup) {
    ScriptedModules modules;
    std::map<std::string, Bytes> delivered;
    // "b" is registered but never given a record, so the poll must call only "a"'s callback.
    for (const char* name : {"a", "b"}) {
        modules.RegisterModule(name, [&delivered, name](const Bytes& d) { delivered[name] = d; });
    }
    modules.records["a"] = {0x0A};
    modules.SetModulePollingEnabled(true);

    // The poll goes through the virtual `GetLatestModuleData`, so the scripted map, not any
    // device, supplies the record.
    modules.PollModules();
    EXPECT_EQ(delivered, (std::map<std::string, Bytes>{{"a", {0x0A}}}));
}

TEST(ModuleCallbacks, InvokeCallsOnlyACallableRegistration) {
    NoDevice modules;
    std::vector<Bytes> delivered;
    modules.RegisterModule("temp", [&](const Bytes& d) { delivered.push_back(d); });
    modules.RegisterModule("empty", {});

    // Unknown names and empty callbacks are silently ignored by `InvokeModuleCallback`.
    modules.InvokeModuleCallback("temp", {1, 2});
    modules.InvokeModuleCallback("unknown", {3});
    EXPECT_NO_THROW(modules.InvokeModuleCallback("empty", {4}));
    EXPECT_EQ(delivered, (std::vector<Bytes>{{1, 2}}));
    EXPECT_EQ(modules.lookups, 0) << "invoking needs no device";
}

}  // namespace
