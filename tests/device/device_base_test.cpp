/*
 * Tests for BasePelixDevice, driven through a TestDevice subclass that records the type of each
 * event reaching OnEvent and can run a hook there, against a TestPeer that supplies the stream,
 * answers handshakes and requests, and decodes what the device writes. Each DeviceTest fixture
 * connects by handing the device a fresh peer stream, then checks handshake outcomes, the
 * connected window, the event history, status, commands, requests, disconnect and reuse, and
 * concurrent sends. LogCapture collects log lines so the device's errors and warnings can be
 * compared exactly. Every fixture test ends in TearDown, which disconnects, waits for the peer to
 * decode all traffic and requires every TransmissionPool slot to be free again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/BasePelixDevice.hpp"
#include "foundation/IDCreator.hpp"
#include "protocol/TransmissionPool.hpp"
#include "support/LogCapture.hpp"
#include "support/TestClock.hpp"
#include "support/TestPeer.hpp"
#include "support/WaitUntil.hpp"

namespace {

using namespace std::chrono_literals;
using pelix::internal::BasePelixDevice;
using pelix::internal::IDCreator;
using pelix::internal::Eventing::Event;
using pelix::internal::Request::Request;
using pelix::internal::Transmission::TransmissionPool;
using pelix::test::Bytes;
using pelix::test::HandshakeReply;
using pelix::test::HostMessage;
using pelix::test::HostRequest;
using pelix::test::LogCapture;
using pelix::test::RequestType;
using pelix::test::TestClock;
using pelix::test::TestPeer;
using pelix::test::TransmissionType;
using pelix::test::waitUntil;
namespace peer = pelix::test;

// Prefix of every error line the device logs, so expected log lines can be built by appending the
// message.
const std::string kDeviceError = "[  Pelix   ] ERROR - BasePelixDevice: ";

// Minimal concrete device: the base-pointer getters return null, and OnEvent records event types
// under a mutex because it runs on the receive thread while the test thread reads them.
class TestDevice : public BasePelixDevice {
  public:
    // OnEvent uses this class's members, so the link goes before they do.
    ~TestDevice() override { Disconnect(); }

    orb_base_t* GetBasePtr() override { return nullptr; }
    const orb_base_t* GetBasePtr() const override { return nullptr; }

    // Receive thread.
    void OnEvent(const Event& event) override {
        // The hook is copied under the lock and called after releasing it, so a hook may call
        // setOnEvent or seenTypes without waiting on this same mutex.
        std::function<void(const Event&)> hook;
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(event.header.type);
            hook = onEventHook;
        }
        if (hook) {
            hook(event);
        }
    }

    // Replaces the hook; passing nullptr stops OnEvent from calling out.
    void setOnEvent(std::function<void(const Event&)> hook) {
        std::lock_guard<std::mutex> lock(mutex);
        onEventHook = std::move(hook);
    }
    // Returns a copy, so callers can inspect it while the receive thread keeps appending.
    std::vector<std::uint32_t> seenTypes() const {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }

  private:
    mutable std::mutex mutex;
    std::vector<std::uint32_t> seen;
    std::function<void(const Event&)> onEventHook;
};

// Keeps the messages of one transmission type, in the order the peer decoded them.
std::vector<HostMessage> ofType(const std::vector<HostMessage>& messages, TransmissionType type) {
    std::vector<HostMessage> out;
    for (const auto& m : messages) {
        if (m.type == type) {
            out.push_back(m);
        }
    }
    return out;
}

// Declared in this order so the device goes first, then the peer, then the
// log capture.
class DeviceTest : public ::testing::Test {
  protected:
    // Disconnect first so the receive side stops, then flush so every write is decoded before the
    // pool check; a slot still held here means some path kept a transmission.
    void TearDown() override {
        device.Disconnect();
        EXPECT_TRUE(peer.flush());
        EXPECT_EQ(TransmissionPool::instance().freeSlotCount(), TransmissionPool::kSlotCount)
            << "pool slots were not returned";
    }

    // release() passes the stream as a raw pointer, so the device owns it from here and is the one
    // that closes it, which the peer counts in closeCount.
    bool connect() { return device.Connect(peer.newStream().release()); }

    // Keeps only the device's own log lines, so tests can compare them exactly without other
    // components' output.
    std::vector<std::string> deviceLines() const {
        std::vector<std::string> out;
        for (const auto& line : log.lines()) {
            if (line.find("BasePelixDevice: ") != std::string::npos) {
                out.push_back(line);
            }
        }
        return out;
    }

    // Flushes first so commands written just before this call are already decoded.
    std::vector<HostMessage> commands() {
        EXPECT_TRUE(peer.flush());
        return ofType(peer.messages(), TransmissionType::Command);
    }

    LogCapture log;
    TestPeer peer;
    TestDevice device;
};

// ---- Handshake ----

struct HandshakeCase {
    const char* name;
    std::uint8_t major;
    bool connects;
};

class Handshake : public DeviceTest, public ::testing::WithParamInterface<HandshakeCase> {};

// Each case answers the handshake with a given major version; only 4 must connect, and a refusal
// must close the stream, unwire reading and log two errors in order.
TEST_P(Handshake, OnlyMajorFourConnects) {
    const auto& c = GetParam();
    HandshakeReply reply;
    reply.major = c.major;
    reply.status = 1;
    reply.deviceId = "ABCDEFGHIJKLMNOPQRSTUVWX";  // 24 bytes: no terminator travels
    peer.answerHandshakes(reply);

    EXPECT_EQ(connect(), c.connects);

    const auto sent = peer.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, RequestType::Handshake);
    // sent[0] is the only request: a refused handshake must not be retried.
    EXPECT_EQ(sent[0].body, Bytes{2});
    EXPECT_EQ(device.IsConnected(), c.connects);
    const auto handshake = device.GetLatestHandshake();
    if (c.connects) {
        ASSERT_TRUE(handshake.has_value());
        // strnlen with a bound of 24 reads the unterminated field without running past it; for the
        // 24-character id it yields exactly 24 characters.
        EXPECT_EQ(std::string(handshake->deviceId, strnlen(handshake->deviceId, 24)),
                  reply.deviceId);
        EXPECT_EQ(handshake->versionMajor, 4);
        EXPECT_EQ(handshake->versionMinor, reply.minor);
        EXPECT_EQ(handshake->versionPatch, reply.patch);
        EXPECT_EQ(device.GetCurrentStatus(), 1);
        EXPECT_EQ(peer.closeCount(), 0);
        EXPECT_TRUE(peer.hasReadCallback());
        EXPECT_TRUE(deviceLines().empty());
    } else {
        // A refused handshake leaves no handshake stored and status at -1, the value the device
        // reports with no handshake.
        EXPECT_FALSE(handshake.has_value());
        EXPECT_EQ(device.GetCurrentStatus(), -1);
        EXPECT_EQ(peer.closeCount(), 1);
        EXPECT_FALSE(peer.hasReadCallback());
        EXPECT_EQ(deviceLines(),
                  (std::vector<std::string>{kDeviceError +
                                                "Device version mismatch! Device "
                                                "version: " +
                                                std::to_string(c.major) + ", Driver version: 4",
                                            kDeviceError + "Received unsuccessful handshake"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Majors, Handshake,
                         ::testing::Values(HandshakeCase{"Major4", 4, true},
                                           HandshakeCase{"Major3", 3, false},
                                           HandshakeCase{"Major5", 5, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Shortens the handshake time-out for one test. The real 5000 ms is waited
// for once, in the C interface's Connect.WithoutAnAnswerFailsAfterTheHandshakeTimeout.
class ShortHandshakeTimeout {
  public:
    // Sets the handshake time-out in milliseconds for the whole process until the destructor runs.
    explicit ShortHandshakeTimeout(std::chrono::milliseconds timeout) {
        pelix::internal::SetHandshakeTimeoutForTesting(static_cast<int>(timeout.count()));
    }
    // The reset in the destructor runs even when an assertion ends the test early; copying is
    // deleted so it runs only once.
    ~ShortHandshakeTimeout() { pelix::internal::SetHandshakeTimeoutForTesting(0); }
    ShortHandshakeTimeout(const ShortHandshakeTimeout&) = delete;
    ShortHandshakeTimeout& operator=(const ShortHandshakeTimeout&) = delete;
};

// With no handshake answer, Connect must wait the whole shortened time-out, then close the stream
// and log both errors.
TEST_F(DeviceTest, SilentDeviceTimesOutAndIsClosed) {
    const ShortHandshakeTimeout timeout(300ms);
    peer.answerHandshakes(std::nullopt);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(connect());
    const auto waited = std::chrono::steady_clock::now() - start;
    // 290 ms rather than 300 ms leaves slack for clock granularity.
    EXPECT_GE(waited, 290ms) << "the whole time-out";
    EXPECT_LT(waited, 4900ms) << "the shortened time-out, not the default";
    EXPECT_EQ(peer.closeCount(), 1);
    EXPECT_FALSE(device.IsConnected());
    EXPECT_EQ(deviceLines(),
              (std::vector<std::string>{kDeviceError + "Handshake not received!",
                                        kDeviceError + "Received unsuccessful handshake"}));
    EXPECT_TRUE(log.contains("Request timed out! Request ID: "));
}

// Bytes the device sends the moment reading starts reach the new framer:
// the read side is wired only after the framer is rebuilt.
TEST_F(DeviceTest, HeartbeatSentWhileReadingStartsIsNotLost) {
    // These bytes are pushed as soon as the device sets its read callback, which is the moment a
    // lost first read would show.
    peer.pushOnReadCallback(
        peer::encodeTransmission(TransmissionType::Event, peer::eventPayload(1024, {2, 1, 1, 0})));
    ASSERT_TRUE(connect());
    const auto latest = device.GetLatestEvent();
    ASSERT_TRUE(latest.has_value());
    EXPECT_EQ(latest->header.type, 1024u);
    EXPECT_EQ(device.seenTypes(), std::vector<std::uint32_t>{1024});
}

// A null stream is refused both before and after a real connect, and the second refusal must leave
// the existing link writable and readable.
TEST_F(DeviceTest, NullStreamIsRefusedAndChangesNothing) {
    EXPECT_FALSE(device.Connect(nullptr));
    ASSERT_TRUE(connect());
    EXPECT_FALSE(device.Connect(nullptr));
    EXPECT_TRUE(device.IsConnected());
    EXPECT_EQ(peer.closeCount(), 0);
    EXPECT_TRUE(peer.hasReadCallback());
    const std::uint8_t raw[] = {1, 2, 3};
    device.SendRawCommand(raw, sizeof raw);
    ASSERT_EQ(commands().size(), 1u) << "the stream is still wired for writing";
}

// Connecting while connected must close the first stream once, having cleared its read callback
// before the close.
TEST_F(DeviceTest, ReconnectWithoutDisconnectUnwiresTheOldStreamFirst) {
    ASSERT_TRUE(connect());
    ASSERT_TRUE(connect());
    EXPECT_EQ(peer.streamCount(), 2);
    EXPECT_EQ(peer.closeCount(), 1);
    // set (first), clear (first, before it closed), set (second)
    EXPECT_EQ(peer.readCallbackChanges(), 3);
    EXPECT_EQ(peer.readCallbackSets(), 2);
    EXPECT_EQ(peer.requests().size(), 2u) << "a handshake on each connect";
    EXPECT_TRUE(device.IsConnected());
}

// ---- Connected window ----

struct WindowCase {
    const char* name;
    std::optional<std::int64_t> heartbeatAtMs;  // after the handshake
    std::int64_t connectedUntilMs;
};

class ConnectedWindow : public DeviceTest, public ::testing::WithParamInterface<WindowCase> {};

// The device counts as connected until a fixed time after the last handshake or heartbeat,
// measured on TestClock. For the "Heartbeat" case: handshake at 0, heartbeat at 4000, so it is
// still connected at 9000 and not at 9001.
TEST_P(ConnectedWindow, LastsFiveThousandMillisecondsAfterHandshakeOrHeartbeat) {
    const auto& c = GetParam();
    TestClock clock;
    const std::int64_t start = clock.now();
    ASSERT_TRUE(connect());
    if (c.heartbeatAtMs) {
        // The clock is moved before the heartbeat so the heartbeat is stamped at start plus
        // heartbeatAtMs.
        clock.set(start + *c.heartbeatAtMs);
        peer.sendHeartbeat(1);
        ASSERT_TRUE(peer.flush());
    }
    clock.set(start + c.connectedUntilMs);
    EXPECT_TRUE(device.IsConnected());
    // One millisecond past the window is enough to drop the connected state, so the window's end
    // is inclusive.
    clock.advance(1);
    EXPECT_FALSE(device.IsConnected());

    // The stream stayed open; the next heartbeat brings the device back.
    peer.sendHeartbeat(1);
    ASSERT_TRUE(peer.flush());
    EXPECT_TRUE(device.IsConnected());
}

// "Handshake" checks the window after the handshake alone, ending at 5000; "Heartbeat" checks that
// a heartbeat at 4000 extends it to 9000.
INSTANTIATE_TEST_SUITE_P(Windows, ConnectedWindow,
                         ::testing::Values(WindowCase{"Handshake", std::nullopt, 5000},
                                           WindowCase{"Heartbeat", 4000, 9000}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Events, status ----

TEST_F(DeviceTest, HistoryKeepsTheNewest128AndDrainEmptiesIt) {
    ASSERT_TRUE(connect());
    for (int i = 1; i <= 129; ++i) {
        peer.sendEvent(256, {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)});
    }
    ASSERT_TRUE(peer.flush());
    // The history limit drops only stored events; OnEvent still sees all 129.
    EXPECT_EQ(device.seenTypes().size(), 129u) << "every event reaches OnEvent";

    const auto drained = device.DrainEvents();
    ASSERT_EQ(drained.size(), 128u);
    for (std::size_t i = 0; i < drained.size(); ++i) {
        // Position i holds id i + 2: ids 2 to 129, oldest first.
        EXPECT_EQ(drained[i].header.entityId(), i + 2) << "position " << i;
    }
    // A second drain is empty, yet the latest event stays readable, so draining does not clear it.
    EXPECT_TRUE(device.DrainEvents().empty());
    ASSERT_TRUE(device.GetLatestEvent().has_value());
    EXPECT_EQ(device.GetLatestEvent()->header.entityId(), 129);
}

// Events an application did not take in time are dropped with one warning
// for each run of drops; a drain, whole or partial, ends the run.
TEST_F(DeviceTest, HistoryOverflowLogsOneWarningPerRunOfDrops) {
    ASSERT_TRUE(connect());
    const std::string warning =
        "[  Pelix   ] WARNING - BasePelixDevice: Event history: over 128 events kept, dropping "
        "the oldest";
    // Running total of events sent; it also gives each event's entity id, so ids keep rising
    // across send calls.
    int sent = 0;
    // Sends n events, then waits until OnEvent has seen all of them, so the warning count is read
    // only after the device has handled the whole batch.
    auto send = [&](int n) {
        for (int i = 0; i < n; ++i) {
            ++sent;
            peer.sendEvent(256,
                           {static_cast<std::uint8_t>(sent), static_cast<std::uint8_t>(sent >> 8)});
        }
        EXPECT_TRUE(peer.flush());
        EXPECT_TRUE(
            waitUntil([&] { return device.seenTypes().size() == static_cast<std::size_t>(sent); }));
    };
    auto warnings = [&] { return log.count(warning); };

    send(128);
    EXPECT_EQ(warnings(), 0u) << "a full history drops nothing";
    // 128 kept plus 263 new is 391; the newest 128 are ids 264 to 391, so 263 were dropped in one
    // run with one warning.
    send(263);
    EXPECT_EQ(warnings(), 1u);
    const auto drained = device.DrainEvents();
    ASSERT_EQ(drained.size(), 128u);
    EXPECT_EQ(drained.front().header.entityId(), 264);
    EXPECT_EQ(drained.back().header.entityId(), 391);

    // The drain emptied the history, so 128 more fill it without a drop.
    send(128);
    EXPECT_EQ(warnings(), 1u) << "refilled after the drain, nothing dropped";
    // 72 more overflow again, the first drop since the drain, so a second warning.
    send(72);
    EXPECT_EQ(warnings(), 2u) << "a new run after the drain";

    // Takes 10 of the 128, leaving 118; 10 more refill to 128 without a drop, and the next 5 start
    // a third run.
    EXPECT_EQ(device.DrainEvents(10).size(), 10u);
    send(10);
    EXPECT_EQ(warnings(), 2u);
    send(5);
    EXPECT_EQ(warnings(), 3u) << "a partial drain ends the run too";
    EXPECT_EQ(deviceLines(), std::vector<std::string>(3, warning));
}

// Status is -1 before any handshake, then takes the handshake's status, then each heartbeat's byte
// read as a signed value, and returns to -1 on disconnect.
TEST_F(DeviceTest, StatusComesFromHandshakeThenHeartbeats) {
    EXPECT_EQ(device.GetCurrentStatus(), -1);
    HandshakeReply reply;
    reply.status = 0;
    peer.answerHandshakes(reply);
    ASSERT_TRUE(connect());
    EXPECT_EQ(device.GetCurrentStatus(), 0);

    // Pairs of the heartbeat byte sent and the status expected; 0xFF read as a signed byte gives
    // -1.
    const std::pair<std::uint8_t, int> heartbeats[] = {{2, 2}, {3, 3}, {0xFF, -1}, {1, 1}};
    for (const auto& [wire, status] : heartbeats) {
        peer.sendHeartbeat(static_cast<std::int8_t>(wire));
        ASSERT_TRUE(peer.flush());
        EXPECT_EQ(device.GetCurrentStatus(), status) << "heartbeat byte " << int{wire};
    }
    device.Disconnect();
    EXPECT_EQ(device.GetCurrentStatus(), -1);
}

// Getters and sends called from OnEvent, on the receive thread, must not
// wait for a lock the receive path holds.
TEST_F(DeviceTest, GettersAndSendsInsideOnEventDoNotDeadlock) {
    ASSERT_TRUE(connect());
    std::atomic<int> calls{0};
    // The hook calls every getter and a send from the receive thread; a lock held across OnEvent
    // would stop the receive thread here.
    device.setOnEvent([&](const Event&) {
        (void)device.IsConnected();
        (void)device.GetCurrentStatus();
        (void)device.GetLatestEvent();
        (void)device.GetLatestHandshake();
        (void)device.DrainEvents();
        const std::uint8_t raw[] = {0xAB};
        device.SendRawCommand(raw, sizeof raw);
        ++calls;
    });
    // A heartbeat and an event each reach OnEvent, so the hook runs twice and sends two commands.
    peer.sendHeartbeat(1);
    peer.sendEvent(8, {4});
    // The bounded flush turns a deadlock into a failure instead of a hang.
    ASSERT_TRUE(peer.flush(3000ms)) << "the receive thread is stuck";
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(commands().size(), 2u);
    // Cleared before TearDown so no later event runs a hook that refers to this test's locals.
    device.setOnEvent(nullptr);
}

// ---- Commands and requests ----

struct RestartCase {
    std::uint32_t delayMs;
    Bytes body;
};

class Restart : public DeviceTest, public ::testing::WithParamInterface<RestartCase> {};

// The restart command's payload is two fixed bytes followed by the delay as two bytes, low byte
// first. 1000 is 0x03E8, giving E8 03; 70000 exceeds 65535 and is sent as FF FF.
TEST_P(Restart, DelayIsCappedAt65535) {
    ASSERT_TRUE(connect());
    device.Restart(GetParam().delayMs);
    const auto sent = commands();
    ASSERT_EQ(sent.size(), 1u);
    Bytes expected{0, 2};
    expected.insert(expected.end(), GetParam().body.begin(), GetParam().body.end());
    EXPECT_EQ(sent[0].payload, expected);
}

INSTANTIATE_TEST_SUITE_P(Delays, Restart,
                         ::testing::Values(RestartCase{1000, {0xE8, 0x03}},
                                           RestartCase{65535, {0xFF, 0xFF}},
                                           RestartCase{70000, {0xFF, 0xFF}}));

// One request-config scenario: script sets how the peer answers, then the call's result and output
// text are checked.
struct ConfigCase {
    const char* name;
    std::function<void(TestPeer&)> script;
    int timeoutMs;
    bool ok;
    std::string text;
};

class RequestConfig : public DeviceTest, public ::testing::WithParamInterface<ConfigCase> {};

// out starts as "stale" so each case also checks that the output is overwritten, or cleared on
// failure.
TEST_P(RequestConfig, Row) {
    const auto& c = GetParam();
    ASSERT_TRUE(connect());
    c.script(peer);
    std::string out = "stale";
    EXPECT_EQ(device.RequestConfig(out, c.timeoutMs), c.ok);
    EXPECT_EQ(out, c.text);
    // A request that timed out may not have been decoded by the peer yet.
    ASSERT_TRUE(peer.waitForRequests(2));
    const auto sent = peer.requests();
    ASSERT_EQ(sent.size(), 2u);
    // Index 1 because index 0 is the handshake sent by connect().
    EXPECT_EQ(sent[1].type, RequestType::ConfigFull);
    EXPECT_TRUE(sent[1].body.empty());
}

// Nine bytes with a zero byte inside: the configuration must be taken by length, not cut at the
// zero.
const std::string kNineBytes("abc\0defgh", 9);

INSTANTIATE_TEST_SUITE_P(
    Answers, RequestConfig,
    ::testing::Values(
        ConfigCase{"BodyWithZeroByte", [](TestPeer& p) { p.answerConfig(kNineBytes); }, 3000, true,
                   kNineBytes},
        ConfigCase{"NoBody", [](TestPeer& p) { p.answerConfig(""); }, 3000, false, ""},
        ConfigCase{"WrongType",
                   [](TestPeer& p) {
                       // Answers the config request with a response of another type, which
                       // RequestConfig must reject and leave out empty.
                       p.onRequest([](TestPeer& self, const HostRequest& r) {
                           if (r.type != RequestType::ConfigFull) {
                               return false;
                           }
                           self.sendResponse(12, r.id, {'x', 'y'});
                           return true;
                       });
                   },
                   3000, false, ""},
        ConfigCase{"Silent", [](TestPeer&) {}, 100, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The largest configuration a response can carry, however the stream hands
// it over: in one read, in serial-port reads of 512 bytes or byte by byte.
TEST_F(DeviceTest, LargestConfigurationArrivesWholeInAnyDelivery) {
    // 4096 bytes in all: 12 header bytes, 5 response bytes, the text.
    std::string text(4079, '\0');
    // Fills the text with characters from '!' to 'z', so no byte is zero.
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char>('!' + (i * 7919) % 90);
    }
    peer.answerConfig(text);
    ASSERT_TRUE(connect());
    struct Case {
        const char* name;
        peer::Delivery delivery;
    };
    const std::vector<Case> cases = {{"one read", peer::Delivery::whole()},
                                     {"512-byte reads", peer::Delivery::fixed(512)},
                                     {"byte by byte", peer::Delivery::bytes()}};
    // The configuration answer stays set, so each delivery mode serves a new request on the same
    // connection.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer.setDelivery(c.delivery);
        std::string out;
        EXPECT_TRUE(device.RequestConfig(out, 5000));
        EXPECT_EQ(out, text);
    }
}

// Commands carry their two type bytes followed by the body; a null pointer or zero length sends
// nothing, so only three messages arrive.
TEST_F(DeviceTest, SendsReachTheDeviceAsCommandsAndFiles) {
    ASSERT_TRUE(connect());
    const std::uint8_t body[] = {0x34, 0x12, 1, 2, 3};
    device.SendCommand({1, 2}, body, sizeof body);
    const std::string config = "{\"team\":\"x\"}";
    device.SendConfiguration(reinterpret_cast<const std::uint8_t*>(config.data()),
                             static_cast<std::uint32_t>(config.size()));
    device.SendRawCommand(nullptr, 3);
    device.SendRawCommand(body, 0);
    ASSERT_TRUE(peer.flush());

    const auto messages = peer.messages();
    ASSERT_EQ(messages.size(), 3u);  // handshake, command, file
    EXPECT_EQ(messages[1].type, TransmissionType::Command);
    EXPECT_EQ(messages[1].payload, (Bytes{1, 2, 0x34, 0x12, 1, 2, 3}));
    EXPECT_EQ(messages[2].type, TransmissionType::File);
    // The file payload is a 37-byte prefix, starting with the byte 1, followed by the
    // configuration text unchanged.
    ASSERT_EQ(messages[2].payload.size(), 37 + config.size());
    EXPECT_EQ(messages[2].payload[0], 1);
    EXPECT_EQ(std::string(messages[2].payload.begin() + 37, messages[2].payload.end()), config);
}

// ---- Disconnect and reuse ----

TEST_F(DeviceTest, DisconnectForgetsTheLinkButKeepsHistoryAndQueues) {
    // Disconnect clears the link state, latest event, handshake and status at once, but keeps the
    // event history and module data queues for the next connection.
    ASSERT_TRUE(connect());
    const std::uint16_t sensor = IDCreator::createId("sensor");
    peer.sendEvent(2);
    // Two records for the same module id, queued separately from the event history.
    peer.sendModuleData(peer::moduleDataPayload({{sensor, {1}}, {sensor, {2}}}));
    ASSERT_TRUE(peer.flush());
    const int changesBefore = peer.readCallbackChanges();

    device.Disconnect();
    EXPECT_FALSE(device.IsConnected()) << "at once, though the handshake was a moment ago";
    EXPECT_EQ(peer.closeCount(), 1);
    EXPECT_EQ(peer.readCallbackChanges(), changesBefore + 1) << "cleared before the close";
    EXPECT_FALSE(peer.hasReadCallback());
    EXPECT_FALSE(device.GetLatestEvent().has_value());
    EXPECT_FALSE(device.GetLatestHandshake().has_value());
    EXPECT_EQ(device.GetCurrentStatus(), -1);
    // Only the one sendEvent counts; the module data did not enter the history.
    EXPECT_EQ(device.DrainEvents().size(), 1u) << "the history survives";

    const std::size_t writesBefore = peer.writes().size();
    const std::uint8_t raw[] = {1};
    device.SendRawCommand(raw, 1);
    EXPECT_EQ(peer.writes().size(), writesBefore) << "nothing is written after a disconnect";
    // A second Disconnect with nothing connected must not close anything again.
    device.Disconnect();  // twice is harmless
    EXPECT_EQ(peer.closeCount(), 1);

    // The same listener serves the next connection, queues included.
    ASSERT_TRUE(connect());
    // Records queued before the disconnect are read by module name after reconnecting;
    // createId("sensor") gives the same id the name lookup resolves.
    BasePelixDevice::ModuleRecords byName;
    ASSERT_TRUE(device.GetModuleDataByName("sensor", byName));
    EXPECT_EQ(byName, (BasePelixDevice::ModuleRecords{{1}, {2}}));

    peer.sendModuleData(peer::moduleDataPayload({{sensor, {1}}, {sensor, {2}}}));
    ASSERT_TRUE(peer.flush());
    BasePelixDevice::ModuleRecords byHash;
    ASSERT_TRUE(device.GetModuleDataByHash(sensor, byHash));
    // byHash holds only the two new records, equal to byName, so the earlier read by name had
    // taken the queued records out.
    EXPECT_EQ(byHash, byName);
}

// Without a connect every call returns its empty or false result, RequestConfig clears its output,
// and nothing is logged.
TEST(DeviceBeforeConnect, EveryOperationIsANoOp) {
    LogCapture log;
    TestDevice device;
    EXPECT_FALSE(device.IsConnected());
    EXPECT_EQ(device.GetCurrentStatus(), -1);
    EXPECT_FALSE(device.GetLatestEvent().has_value());
    EXPECT_FALSE(device.GetLatestHandshake().has_value());
    EXPECT_TRUE(device.DrainEvents().empty());
    EXPECT_FALSE(device.Handshake());
    std::string out = "stale";
    EXPECT_FALSE(device.RequestConfig(out, 5000));
    EXPECT_TRUE(out.empty());
    Request request;
    EXPECT_FALSE(device.SendRequest(request, 5000).has_value());
    const std::uint8_t raw[] = {1, 2};
    device.SendCommand({1, 2}, raw, 2);
    device.SendRawCommand(raw, 2);
    device.SendConfiguration(raw, 2);
    device.Restart(10);
    BasePelixDevice::ModuleRecords records;
    EXPECT_FALSE(device.GetModuleDataByHash(1, records));
    EXPECT_FALSE(device.GetModuleDataByName("x", records));
    device.Disconnect();
    EXPECT_TRUE(log.lines().empty());
}

// An unplug in the middle of a response: the half-collected transmission
// gives its pool slot back at the disconnect, not at the next connect.
TEST_F(DeviceTest, DisconnectMidTransferReturnsTheReceiveSlot) {
    // A 3000-byte response needs several frames; only the first is sent, so the device holds a
    // pool slot while waiting for the rest.
    ASSERT_TRUE(connect());
    const Bytes wire = peer::encodeTransmission(TransmissionType::Response,
                                                peer::responsePayload(13, 1, Bytes(3000, 'x')));
    // A zero byte ends each frame on the wire, so everything up to and including the first zero is
    // the first frame.
    const auto firstFrameEnd = std::find(wire.begin(), wire.end(), 0x00) + 1;
    peer.sendRaw(Bytes(wire.begin(), firstFrameEnd));
    ASSERT_TRUE(peer.flush());
    ASSERT_EQ(TransmissionPool::instance().freeSlotCount(), TransmissionPool::kSlotCount - 1)
        << "packet 0 holds a slot while the rest is awaited";

    device.Disconnect();
    // The disconnect itself returns the slot, before TearDown's own check.
    EXPECT_EQ(TransmissionPool::instance().freeSlotCount(), TransmissionPool::kSlotCount);
}

// A device without traffic whose derived destructor does not disconnect:
// the base still closes and unwires the stream exactly once.
TEST(DeviceDestruction, ClosesTheStreamOnce) {
    // Unlike TestDevice, this destructor does not call Disconnect, so only the base can close the
    // stream.
    class BareDevice : public BasePelixDevice {
      public:
        orb_base_t* GetBasePtr() override { return nullptr; }
        const orb_base_t* GetBasePtr() const override { return nullptr; }
        void OnEvent(const Event&) override {}
    };
    LogCapture log;
    TestPeer peer;
    // Heap-allocated so reset() destroys it at a chosen point, while the peer is still alive to
    // count the close.
    auto device = std::make_unique<BareDevice>();
    ASSERT_TRUE(device->Connect(peer.newStream().release()));
    device.reset();
    EXPECT_EQ(peer.closeCount(), 1);
    EXPECT_FALSE(peer.hasReadCallback());
}

// ---- Threads ----

// Raw commands from several threads and a stream of heartbeats while the
// owner connects and disconnects: every transmission reaches the device
// whole (no packets of two transmissions between each other), and TSan sees
// no race. The senders keep the peer's backlog bounded: unbounded, they
// write far faster than the peer decodes, and the handshake request of a
// reconnect waits behind the backlog past its time-out.
TEST_F(DeviceTest, RawCommandsDuringConnectDisconnectCyclesNeverInterleave) {
    // Three sender threads and one heartbeat thread run against six connect-disconnect cycles.
    constexpr int kSenders = 3;
    constexpr std::size_t kLength = 600;  // three packets, not compressible
    constexpr std::size_t kBacklog = 32;  // queued writes the senders allow
    // Each sender's bytes differ from the others' through the sender * 71 offset, so any mix of
    // two transmissions fails to match all three patterns.
    auto pattern = [](int sender) {
        Bytes b(kLength);
        for (std::size_t i = 0; i < kLength; ++i) {
            b[i] = static_cast<std::uint8_t>(i * 13 + static_cast<std::size_t>(sender) * 71);
        }
        return b;
    };

    ASSERT_TRUE(connect());
    std::atomic<bool> stop{false};
    // Rounds done so far: each sender's, then the heartbeat thread's.
    std::array<std::atomic<int>, kSenders + 1> rounds{};
    std::vector<std::thread> threads;
    for (int s = 0; s < kSenders; ++s) {
        threads.emplace_back([&, s] {
            const Bytes bytes = pattern(s);
            while (!stop.load()) {
                // Waits until the peer's queue of undecoded writes is no more than kBacklog before
                // writing again; false means it never drained.
                if (!peer.waitForBacklog(kBacklog)) {
                    ADD_FAILURE() << "the peer stopped taking writes";
                    return;
                }
                device.SendRawCommand(bytes.data(), bytes.size());
                ++rounds[static_cast<std::size_t>(s)];
            }
        });
    }
    threads.emplace_back([&] {
        while (!stop.load()) {
            if (!peer.waitForBacklog(kBacklog)) {
                ADD_FAILURE() << "the peer stopped taking heartbeats";
                return;
            }
            peer.sendHeartbeat(1);
            (void)device.IsConnected();
            (void)device.GetLatestEvent();
            ++rounds[kSenders];
        }
    });
    // Waits until every thread has done two more rounds, the second of which
    // ran wholly in the device's present state, and until `also` holds.
    auto everyThreadRan = [&](const std::function<bool()>& also) {
        // Snapshot of each thread's round count; the wait below needs two rounds beyond it from
        // every thread.
        std::array<int, kSenders + 1> start{};
        for (std::size_t t = 0; t < rounds.size(); ++t) {
            start[t] = rounds[t].load();
        }
        return waitUntil([&] {
            for (std::size_t t = 0; t < rounds.size(); ++t) {
                if (rounds[t].load() < start[t] + 2) {
                    return false;
                }
            }
            return also();
        });
    };
    // A heartbeat reached the device since it last connected (the
    // disconnect forgets the latest event).
    auto heartbeatArrived = [&] { return device.GetLatestEvent().has_value(); };
    // Each cycle waits for traffic while connected, disconnects, waits for traffic while
    // disconnected, then reconnects.
    for (int cycle = 0; cycle < 6; ++cycle) {
        EXPECT_TRUE(everyThreadRan(heartbeatArrived)) << "connected, cycle " << cycle;
        device.Disconnect();
        EXPECT_TRUE(everyThreadRan([&] { return !device.IsConnected(); }))
            << "disconnected, cycle " << cycle;
        EXPECT_TRUE(connect()) << "cycle " << cycle;
    }
    EXPECT_TRUE(everyThreadRan(heartbeatArrived)) << "connected at the end";
    // Threads stop only after the final connected check, and are joined before the decoded output
    // is read.
    stop = true;
    for (auto& t : threads) {
        t.join();
    }
    ASSERT_TRUE(peer.flush());

    // No decode errors and only whole patterns among the commands show no transmission's packets
    // were mixed with another's.
    EXPECT_EQ(peer.decodeErrors(), 0);
    const auto sent = ofType(peer.messages(), TransmissionType::Command);
    EXPECT_GT(sent.size(), 0u);
    for (const auto& m : sent) {
        bool known = false;
        for (int s = 0; s < kSenders; ++s) {
            known = known || m.payload == pattern(s);
        }
        EXPECT_TRUE(known) << "a command arrived mixed or damaged";
    }
}

}  // namespace
