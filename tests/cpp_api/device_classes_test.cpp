/*
 * Tests the public Orbline and Glowmast classes over DeviceOnPeer links and pseudo-terminals. It
 * covers how often each handed-in stream is closed, connecting by path and rate, status, health
 * and events, and the exact bytes of plain commands. It also covers the connection-state callback
 * under replacement, disconnect and destruction from callbacks, and configuration requests and
 * uploads. Most tests loop over a table of Case structs under SCOPED_TRACE, each on a fresh link.
 * DeviceOnLink connects in SetUp, so its tests start with the handshake traffic already cleared.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "DeviceOnPeer.hpp"
#include "foundation/IDCreator.hpp"
#include "pelix/device.hpp"
#include "pelix/pelix.h"
#include "support/Bytes.hpp"
#include "support/PtyDevice.hpp"
#include "support/WaitUntil.hpp"

namespace device_classes_test {

using namespace std::chrono_literals;
using pelix::device::Glowmast;
using pelix::device::Orbline;
using pelix::test::Bytes;
using pelix::test::DeviceOnPeer;
using pelix::test::HandshakeReply;
using pelix::test::HostRequest;
using pelix::test::PeerSerialTable;
using pelix::test::PtyDevice;
using pelix::test::RequestType;
using pelix::test::TestPeer;
using pelix::test::TransmissionType;
using pelix::test::waitUntil;

// ---- Ownership of the handle and of the streams handed to it ----

TEST(DeviceOwnership, EveryStreamIsClosedExactlyOnce) {
    // steps runs on a fresh link. closes lists, for each table made, the close count expected once
    // the device has been reset.
    struct Case {
        const char* name;
        std::function<void(DeviceOnPeer<Orbline>&)> steps;
        std::vector<int> closes;  // per table, after the device is gone
    };
    const Case cases[] = {
        {"connect then destroy", [](auto& l) { EXPECT_EQ(l.connect(), PELIX_OK); }, {1}},
        {"disconnect then destroy",
         [](auto& l) {
             EXPECT_EQ(l.connect(), PELIX_OK);
             l.device->Disconnect();
             EXPECT_EQ(l.table().closeCalls(), 1);
             // A second Disconnect must not close the table again, and the case still expects a
             // single close.
             l.device->Disconnect();
         },
         {1}},
        {"a second connect replaces the first stream",
         [](auto& l) {
             EXPECT_EQ(l.connect(), PELIX_OK);
             // The second connect closes the first table at once and leaves the new one open until
             // the device goes.
             EXPECT_EQ(l.connect(), PELIX_OK);
             EXPECT_EQ(l.tables[0]->closeCalls(), 1);
             EXPECT_EQ(l.tables[1]->closeCalls(), 0);
         },
         {1, 1}},
        {"a refused handshake closes at once",
         [](auto& l) {
             // A handshake reply of major version 3 is refused. Connect answers PELIX_ERR_IO, and
             // the table is already closed when it returns.
             HandshakeReply old;
             old.major = 3;
             l.peer.answerHandshakes(old);
             EXPECT_EQ(l.connect(), PELIX_ERR_IO);
             EXPECT_EQ(l.table().closeCalls(), 1);
             EXPECT_FALSE(l.device->IsConnected());
         },
         {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own link. device.reset() runs before the counts are read, while the
        // tables still exist.
        auto link = std::make_unique<DeviceOnPeer<Orbline>>();
        c.steps(*link);
        link->device.reset();
        std::vector<int> closes;
        for (const auto& table : link->tables) {
            closes.push_back(table->closeCalls());
        }
        EXPECT_EQ(closes, c.closes);
    }
}

TEST(DeviceOwnership, EachObjectHasAHandleOfItsOwnModel) {
    Orbline orbline;
    Glowmast glowmast;
    ASSERT_NE(orbline.GetCBasePtr(), nullptr);
    ASSERT_NE(glowmast.GetCBasePtr(), nullptr);
    EXPECT_NE(orbline.GetCBasePtr(), glowmast.GetCBasePtr());
    // The modules tables tell the models apart.
    EXPECT_NE(orbline.GetCBasePtr()->vtable, glowmast.GetCBasePtr()->vtable);
    EXPECT_FALSE(orbline.IsConnected());
    // A device never connected reports health -1.
    EXPECT_EQ(orbline.GetDeviceHealth(), -1);
}

// ---- Connecting by path over a pseudo-terminal ----

TEST(DeviceConnectByPath, RateDefaultsTo115200AndReachesTheTerminal) {
    struct Case {
        std::optional<int> baud;
        speed_t speed;
    };
    // No rate and a rate of 0 both give B115200, while 57600 passes through unchanged.
    const Case cases[] = {{std::nullopt, B115200}, {0, B115200}, {57600, B57600}};
    for (const Case& c : cases) {
        // The trace shows -1 for the case without a rate.
        SCOPED_TRACE(c.baud ? *c.baud : -1);
        PtyDevice pty;
        Glowmast device;
        ASSERT_EQ(device.Connect(pty.path(), c.baud), PELIX_OK);
        EXPECT_TRUE(device.IsConnected());
        EXPECT_EQ(device.GetDeviceHealth(), PELIX_STATUS_ACTIVE);
        // The terminal's own output speed confirms the rate reached the port.
        EXPECT_EQ(pty.pty().slaveOutputSpeed(), c.speed);
        device.Disconnect();
        EXPECT_FALSE(device.IsConnected());
    }
}

TEST(DeviceConnectByPath, UnsupportedRateAndMissingPortAreThePortsCodes) {
    Orbline device;
    PtyDevice pty;
    // A rate with no terminal speed is PELIX_ERR_NOT_SUPPORTED, and a path that cannot be opened
    // is PELIX_ERR_IO. Neither leaves the device connected.
    EXPECT_EQ(device.Connect(pty.path(), 12345), PELIX_ERR_NOT_SUPPORTED);
    EXPECT_EQ(device.Connect("/nonexistent/tty"), PELIX_ERR_IO);
    EXPECT_FALSE(device.IsConnected());
}

// ---- Status, health and events ----

class DeviceOnLink : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(link.connect(), PELIX_OK); }
    Orbline& device() { return *link.device; }
    DeviceOnPeer<Orbline> link;
};

TEST_F(DeviceOnLink, StatusAndHealthFollowTheHandshakeAndHeartbeats) {
    EXPECT_EQ(device().GetDeviceHealth(), PELIX_STATUS_ACTIVE);
    pelix_connection_status status = device().GetCurrentStatus();
    EXPECT_TRUE(status.connected);
    // Right after the handshake the device is connected but not yet enabled. The heartbeat below
    // sets enabled and the health.
    EXPECT_FALSE(status.enabled);

    link.peer.sendHeartbeat(PELIX_STATUS_ERROR, 1);
    ASSERT_TRUE(link.peer.flush());
    status = device().GetCurrentStatus();
    EXPECT_TRUE(status.connected);
    EXPECT_TRUE(status.enabled);
    EXPECT_EQ(device().GetDeviceHealth(), PELIX_STATUS_ERROR);

    // Disconnect clears both flags, and health goes back to -1.
    device().Disconnect();
    status = device().GetCurrentStatus();
    EXPECT_FALSE(status.connected);
    EXPECT_FALSE(status.enabled);
    EXPECT_EQ(device().GetDeviceHealth(), -1);
}

TEST_F(DeviceOnLink, GetEventsLosesNothingAcrossCalls) {
    struct Case {
        int buffered;
        std::vector<std::size_t> batches;
    };
    // A GetEvents batch holds at most 32 events, so 40 buffered events come as 32, then 8, then an
    // empty batch. Every list ends with the empty call.
    const Case cases[] = {{40, {32, 8, 0}}, {32, {32, 0}}, {5, {5, 0}}, {0, {0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buffered);
        for (int i = 0; i < c.buffered; ++i) {
            const std::string text = "e" + std::to_string(i);
            // Each event carries its index as the first data byte and "e" plus the index as its
            // text, so order and text can be checked record by record.
            link.peer.sendEvent(PELIX_EVENT_CUSTOM, {static_cast<std::uint8_t>(i)},
                                Bytes(text.begin(), text.end()));
        }
        ASSERT_TRUE(link.peer.flush());
        std::vector<pelix::Event> all;
        for (std::size_t expected : c.batches) {
            std::vector<pelix::Event> batch = device().GetEvents();
            EXPECT_EQ(batch.size(), expected);
            all.insert(all.end(), batch.begin(), batch.end());
        }
        ASSERT_EQ(all.size(), static_cast<std::size_t>(c.buffered));
        // Oldest first, each record with its own text, still valid after the
        // later queries reused the C layer's buffers.
        for (int i = 0; i < c.buffered; ++i) {
            EXPECT_EQ(all[i].getType(), PELIX_EVENT_CUSTOM);
            EXPECT_EQ(all[i].getData()[0], i);
            ASSERT_NE(all[i].getExtraMessage(), nullptr);
            EXPECT_EQ(std::string(all[i].getExtraMessage()), "e" + std::to_string(i));
        }
    }
}

TEST_F(DeviceOnLink, PollEventsDrainsAndTheLatestEventKeepsItsText) {
    link.peer.sendEvent(PELIX_EVENT_ERROR, {3, 0, 0, 0}, Bytes{'o', 'o', 'p', 's'});
    ASSERT_TRUE(link.peer.flush());
    // PollEvents consumes the queue, so GetEvents comes back empty while the latest event stays
    // available.
    device().PollEvents();
    EXPECT_TRUE(device().GetEvents().empty());

    // The Event is taken before the record overload runs, so its text must survive that call.
    const std::optional<pelix::Event> latest = device().GetLatestEvent();
    ASSERT_TRUE(latest);
    pelix_event record{};
    ASSERT_EQ(device().GetLatestEvent(record), PELIX_OK);  // reuses the per-thread text
    EXPECT_EQ(latest->getType(), PELIX_EVENT_ERROR);
    ASSERT_NE(latest->getExtraMessage(), nullptr);
    EXPECT_STREQ(latest->getExtraMessage(), "oops");

    device().Disconnect();
    // After Disconnect there is no latest event: the optional is empty, and the record overload
    // answers PELIX_ERR_NOT_CONNECTED.
    EXPECT_FALSE(device().GetLatestEvent());
    EXPECT_EQ(device().GetLatestEvent(record), PELIX_ERR_NOT_CONNECTED);
}

TEST_F(DeviceOnLink, AddEventHandlerIsNotSupportedOnTheDevice) {
    int calls = 0;
    // A real handler gets PELIX_ERR_NOT_SUPPORTED and an empty one PELIX_ERR_INVALID_ARGUMENT, and
    // the event afterwards calls neither.
    EXPECT_EQ(device().AddEventHandler([&calls](const pelix::Event&) { ++calls; }),
              PELIX_ERR_NOT_SUPPORTED);
    EXPECT_EQ(device().AddEventHandler({}), PELIX_ERR_INVALID_ARGUMENT);
    link.peer.sendEvent(PELIX_EVENT_ENABLED);
    ASSERT_TRUE(link.peer.flush());
    EXPECT_EQ(calls, 0);
}

// Names arrive as views that need not end in NUL: only the view's bytes count.
TEST(DeviceCommands, ForwardWithTheirNamesAndBytes) {
    // These are views of the first five bytes of longer strings, so a name read past its view
    // would give another id.
    const std::string_view zone1("zone1-and-more", 5);
    const std::string_view intro("intro!", 5);
    const std::uint8_t frame[] = {0xAA, 0xBB, 0xCC};
    struct Case {
        const char* name;
        std::function<void(Orbline&)> run;
        std::vector<Bytes> expected;
    };
    // Returns the name's id as two little-endian bytes, as the commands carry it.
    const auto id = [](std::string_view name) {
        const std::uint16_t v = pelix::internal::IDCreator::createId(name);
        return Bytes{static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)};
    };
    using pelix::test::cat;
    // Each expected command starts with 1 and a type, then the target id. SetColor uses 2, group
    // colour 3 and the sequence pair 4 and 5, with the sequence's id after the target. Direct
    // buffers use 10.
    const Case cases[] = {
        {"SetColor",
         [&](Orbline& d) {
             d.SetColor(zone1, {1, 2, 3});
         },
         {cat({{1, 2}, id("zone1"), {1, 2, 3}})}},
        {"SetGroupColor",
         [&](Orbline& d) {
             d.SetGroupColor(intro, {4, 5, 6});
         },
         {cat({{1, 3}, id("intro"), {4, 5, 6}})}},
        {"SetAnimationSequence",
         [&](Orbline& d) { d.SetAnimationSequence(zone1, intro); },
         {cat({{1, 4}, id("zone1"), id("intro")})}},
        {"SetGroupAnimationSequence",
         [&](Orbline& d) { d.SetGroupAnimationSequence(intro, zone1); },
         {cat({{1, 5}, id("intro"), id("zone1")})}},
        {"SendDirectBuffer by name",
         [&](Orbline& d) { EXPECT_EQ(d.SendDirectBuffer(zone1, frame, 3, false), PELIX_OK); },
         {cat({{1, 10}, id("zone1"), {3, 0, 0, 0xAA, 0xBB, 0xCC}})}},
        {"SendDirectBuffer by id",
         [&](Orbline& d) {
             // By id, 0x0102 goes out low byte first as 2, 1. With the last argument true, the
             // byte after the count 3, 0 is 0x80 instead of 0.
             EXPECT_EQ(d.SendDirectBuffer(std::uint16_t{0x0102}, frame, 3, true), PELIX_OK);
         },
         {Bytes{1, 10, 2, 1, 3, 0, 0x80, 0xAA, 0xBB, 0xCC}}},
        {"SendRawCommand", [&](Orbline& d) { d.SendRawCommand(frame, 3); }, {{0xAA, 0xBB, 0xCC}}},
        {"RestartDevice", [&](Orbline& d) { d.RestartDevice(1000); }, {{0, 2, 0xE8, 0x03}}},
        {"SendLEDCommand does nothing", [&](Orbline& d) { d.SendLEDCommand(frame, 3); }, {}},
    };
    // Each case's link is fresh, so commands() holds only what the case sent. The raw command goes
    // out unchanged, RestartDevice(1000) as 0, 2 and then E8 03, and SendLEDCommand sends nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceOnPeer<Orbline> link;
        ASSERT_EQ(link.connect(), PELIX_OK);
        c.run(*link.device);
        EXPECT_EQ(link.commands(), c.expected);
    }
}

// ---- The connection-state callback ----

struct Notifications {
    // Notifications arrive on the receive thread and on the test thread, so each access locks
    // mutex. values returns a copy.
    std::mutex mutex;
    std::vector<bool> seen;
    // Records the thread of each notification, to tell receive-thread deliveries from Disconnect's
    // own.
    std::vector<std::thread::id> threads;
    void add(bool connected) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(connected);
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<bool> values() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
};

TEST_F(DeviceOnLink, ConnectionStateFromEventsAndFromDisconnect) {
    Notifications n;
    device().SetConnectionStateCallback([&n](bool c) { n.add(c); });
    link.peer.sendEvent(PELIX_EVENT_CONNECTED, {4});
    link.peer.sendEvent(PELIX_EVENT_DISCONNECTED);
    ASSERT_TRUE(link.peer.flush());
    device().Disconnect();
    // The two events give true and false, and Disconnect itself adds a third, false.
    EXPECT_EQ(n.values(), (std::vector<bool>{true, false, false}));
    EXPECT_NE(n.threads[0], std::this_thread::get_id()) << "events arrive on the receive thread";
    EXPECT_EQ(n.threads[2], std::this_thread::get_id()) << "Disconnect reports on its own thread";

    // An empty function clears the callback, so the reconnect, event and disconnect below must add
    // nothing.
    device().SetConnectionStateCallback({});
    ASSERT_EQ(link.connect(), PELIX_OK);
    link.peer.sendEvent(PELIX_EVENT_CONNECTED, {4});
    ASSERT_TRUE(link.peer.flush());
    device().Disconnect();
    EXPECT_EQ(n.values().size(), 3u) << "an empty function silences every notification";
}

TEST_F(DeviceOnLink, ReplacingTheCallbackWhileNotificationsRun) {
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    device().SetConnectionStateCallback([&calls](bool) { ++calls; });
    // The replacer keeps swapping in new functions while the 300 events are delivered, and each
    // event must be counted exactly once.
    std::thread replacer([&] {
        for (int i = 0; !stop; ++i) {
            // Each function owns state that dies with it: a call of a
            // destroyed function shows up under the sanitizers.
            auto owned = std::make_shared<std::vector<int>>(16, i);
            device().SetConnectionStateCallback(
                [owned, &calls](bool) { calls += (*owned)[15] >= 0 ? 1 : 0; });
        }
    });
    for (int i = 0; i < 300; ++i) {
        link.peer.sendEvent(i % 2 == 0 ? PELIX_EVENT_CONNECTED : PELIX_EVENT_DISCONNECTED);
    }
    ASSERT_TRUE(link.peer.flush());
    stop = true;
    replacer.join();
    EXPECT_EQ(calls, 300);
}

// Over an application's table, whose close waits for its own reader: the
// disconnect is carried out after the delivery, without waiting for itself,
// reports false once, and a connect from the receive thread is refused.
TEST_F(DeviceOnLink, DisconnectFromTheReceiveThreadHappensOnceTheDeliveryEnds) {
    std::atomic<int> calls{0};
    std::atomic<int> falses{0};
    std::atomic<int> reconnect{-1};
    // On true the callback disconnects and tries to reconnect from the receive thread, while false
    // notifications are only counted.
    device().SetConnectionStateCallback([&](bool connected) {
        if (!connected) {
            ++falses;
            return;
        }
        device().Disconnect();
        reconnect = device().Connect(link.table().table());
        ++calls;
    });
    link.peer.sendEvent(PELIX_EVENT_CONNECTED, {4});
    ASSERT_TRUE(link.peer.flush());
    EXPECT_EQ(calls, 1);
    // A connect from within the receive thread is refused with PELIX_ERR_NOT_SUPPORTED.
    EXPECT_EQ(reconnect, PELIX_ERR_NOT_SUPPORTED);
    // The close and the false notification come after the delivery returns, so they are awaited
    // rather than checked at once.
    EXPECT_TRUE(waitUntil([&] { return link.table().closeCalls() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return falses == 1; }));
    EXPECT_FALSE(device().IsConnected());
    EXPECT_FALSE(link.peer.hasReadCallback());
    ASSERT_EQ(link.connect(), PELIX_OK) << "the application connects again";
    EXPECT_TRUE(device().IsConnected());
}

TEST(DeviceDestroyedInCallback, OnTheReceiveThreadTheHandleGoesOnceTheDeliveryEnds) {
    DeviceOnPeer<Orbline> link;
    ASSERT_EQ(link.connect(), PELIX_OK);
    std::atomic<bool> destroyed{false};
    link.device->SetConnectionStateCallback([&](bool connected) {
        // destroyed prevents a second reset if the heartbeat is delivered as well.
        if (connected && !destroyed) {
            link.device.reset();
            destroyed = true;
        }
    });
    link.peer.sendEvent(PELIX_EVENT_CONNECTED, {4});
    link.peer.sendEvent(PELIX_EVENT_HEARTBEAT, {1, 1});  // may arrive while the handle goes
    ASSERT_TRUE(waitUntil([&] { return destroyed.load(); }));
    // The table closes only once the delivery that reset the device has ended, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return link.table().closeCalls() == 1; }));
    EXPECT_TRUE(link.peer.flush());
    EXPECT_FALSE(link.peer.hasReadCallback());
}

TEST(DeviceDestroyedInCallback, InsideDisconnectsOwnNotification) {
    DeviceOnPeer<Glowmast> link;
    ASSERT_EQ(link.connect(), PELIX_OK);
    int calls = 0;
    link.device->SetConnectionStateCallback([&](bool) {
        ++calls;
        // The device is destroyed inside the notification made by Disconnect itself, on the test
        // thread.
        link.device.reset();
    });
    link.device->Disconnect();
    // Only that one notification arrives, and the table is closed exactly once.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(link.device.has_value());
    EXPECT_EQ(link.table().closeCalls(), 1);
}

// A module callback that destroys its device: no later record reaches the
// freed object, and the handle goes before the poll returns. Through the C++
// PollModules, and through the C poll with no C++ call of the device on the
// stack.
TEST(DeviceDestroyedInCallback, InsideAModuleCallbackOfEitherPoll) {
    for (const bool cPoll : {false, true}) {
        SCOPED_TRACE(cPoll ? "pelix_PollModules" : "PollModules");
        DeviceOnPeer<Orbline> link;
        ASSERT_EQ(link.connect(), PELIX_OK);
        int calls = 0;
        link.device->RegisterModule("temp", [&](const std::vector<std::uint8_t>&) {
            ++calls;
            link.device.reset();
        });
        const std::uint16_t temp = pelix::internal::IDCreator::createId("temp");
        std::vector<std::pair<std::uint16_t, pelix::test::Bytes>> records;
        // There are 200 records for the same module, so each would call the callback again if
        // delivery went on after the reset.
        for (std::uint8_t i = 0; i < 200; ++i) {
            records.push_back({temp, {i}});
        }
        link.peer.sendModuleData(pelix::test::moduleDataPayload(records));
        ASSERT_TRUE(link.peer.flush());
        if (cPoll) {
            // The handle is fetched while the device still lives, and the reset happens inside
            // this C call.
            EXPECT_EQ(pelix_PollModules(link.device->GetCBasePtr()), PELIX_OK);
        } else {
            link.device->PollModules();
        }
        EXPECT_EQ(calls, 1) << "a later record reached the destroyed object";
        EXPECT_EQ(link.table().closeCalls(), 1) << "released before the poll returned";
    }
}

// ---- Configuration ----

TEST_F(DeviceOnLink, RequestConfigClampsItsTimeOutAndKeepsTheStringOnFailure) {
    struct Case {
        std::uint32_t timeoutMs;
        bool answered;
        pelix_error result;
        std::string text;
    };
    // Read as signed 32-bit values, 0xFFFFFFFF and 0x80000000 would be negative, yet both must
    // wait for the 20 ms answer like 5000. At 50 ms with no answer, the result is
    // PELIX_ERR_TIMEOUT.
    const Case cases[] = {
        {0xFFFFFFFFu, true, PELIX_OK, "{\"a\":1}"},
        {0x80000000u, true, PELIX_OK, "{\"a\":1}"},
        {5000, true, PELIX_OK, "{\"a\":1}"},
        {50, false, PELIX_ERR_TIMEOUT, "unchanged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeoutMs);
        // The answer comes late enough that a time-out turned negative or
        // zero would have given up first.
        link.peer.onRequest([&c](TestPeer& peer, const HostRequest& request) {
            if (request.type != RequestType::ConfigFull) {
                return false;
            }
            if (c.answered) {
                std::this_thread::sleep_for(20ms);
                const std::string text = "{\"a\":1}";
                peer.sendResponse(static_cast<std::uint8_t>(request.type), request.id,
                                  Bytes(text.begin(), text.end()));
            }
            return true;
        });
        std::string out = "unchanged";
        EXPECT_EQ(device().RequestConfig(out, c.timeoutMs), c.result);
        // On a time-out, out keeps its earlier content.
        EXPECT_EQ(out, c.text);
    }
}

// A scratch folder, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        // mkdtemp fills in the XXXXXX within name, so name then holds the created folder's path.
        char name[] = "/tmp/pelix-cpp-XXXXXX";
        EXPECT_NE(::mkdtemp(name), nullptr);
        path_ = name;
    }
    // The path is quoted for the shell so the whole folder goes, whatever it holds.
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string file(const std::string& name, const std::string& content) const {
        const std::string path = path_ + "/" + name;
        // Binary mode writes CR LF and NUL bytes as they are.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string fifo(const std::string& name) const {
        const std::string path = path_ + "/" + name;
        // Creates a FIFO with mode 0600. No writer is ever opened on it.
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path;
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Of the length, with CR LF line ends and NUL bytes, so nothing may be
// translated or cut.
std::string configText(std::size_t length) {
    // The prefix is 9 bytes with its CR LF and the NUL, and letters fill the rest. For length 12
    // that is the prefix plus three letters, and resize also cuts lengths shorter than the prefix.
    std::string text = "{\"a\":\r\n\"";
    text.push_back('\0');
    while (text.size() < length) {
        text.push_back(static_cast<char>('a' + text.size() % 26));
    }
    text.resize(length);
    return text;
}

TEST_F(DeviceOnLink, LoadConfigurationFromFileSendsOnlyABoundedRegularFile) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string path;
        std::optional<std::string> sent;  // nothing: answers false and sends nothing
    };
    // 4047 bytes is the largest file sent. A 4048-byte file, an empty file, a missing file, a
    // folder, a FIFO and /dev/zero are all refused without sending.
    const Case cases[] = {
        {"4047 bytes", dir.file("max.json", configText(4047)), configText(4047)},
        {"a small file", dir.file("small.json", configText(12)), configText(12)},
        {"4048 bytes", dir.file("over.json", configText(4048)), std::nullopt},
        {"an empty file", dir.file("empty.json", ""), std::nullopt},
        {"a missing file", dir.path() + "/missing.json", std::nullopt},
        {"a directory", dir.path(), std::nullopt},
        {"a FIFO without a writer", dir.fifo("pipe"), std::nullopt},
        {"an endless device", "/dev/zero", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(device().LoadConfigurationFromFile(c.path), c.sent.has_value());
        const auto sent = link.sent();
        if (!c.sent) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, TransmissionType::File);
        // The file transmission puts 37 bytes before the content, which must follow byte for byte.
        ASSERT_EQ(sent[0].payload.size(), 37 + c.sent->size());
        EXPECT_TRUE(std::equal(c.sent->begin(), c.sent->end(), sent[0].payload.begin() + 37));
    }
    device().Disconnect();
    // Once disconnected, even the small file is refused.
    EXPECT_FALSE(device().LoadConfigurationFromFile(cases[1].path)) << "not connected";
}

TEST_F(DeviceOnLink, ApplyConfigurationJsonFollowsTheUploadBound) {
    // The JSON string follows the same bound: empty and 4048 bytes are refused and 4047 is sent,
    // so exactly one transmission reaches the peer.
    EXPECT_FALSE(device().ApplyConfigurationJson(""));
    EXPECT_TRUE(device().ApplyConfigurationJson(configText(4047)));
    EXPECT_FALSE(device().ApplyConfigurationJson(configText(4048)));
    EXPECT_EQ(link.sent().size(), 1u);
}

}  // namespace device_classes_test
