/*
 * Drives a `TransmissionPortListener` against a `TestPeer` whose stream carries the listener's
 * writes to the peer and its replies back on the peer's thread. Each test sends requests and
 * checks several things: the listener draws the request id and writes it back into the caller's
 * record, and it matches replies to waiting callers. It is also checked for what it logs when a
 * request times out, is refused or is not sent. Full-configuration answers are checked separately:
 * their bodies are kept aside only for a waiting config request and taken once. Every fixture test
 * ends by checking that all `TransmissionPool` slots are free again.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "device/TransmissionPortListener.hpp"
#include "protocol/TransmissionPool.hpp"
#include "support/LogCapture.hpp"
#include "support/TestPeer.hpp"

namespace requests_test {

using namespace std::chrono_literals;
using pelix::internal::IPelixTransmissionHandler;
using pelix::internal::ISerialIO;
using pelix::internal::TransmissionPortListener;
using pelix::internal::Request::Request;
using pelix::internal::Response::Response;
using pelix::internal::Transmission::TransmissionPool;
using pelix::test::Bytes;
using pelix::test::HostRequest;
using pelix::test::LogCapture;
using pelix::test::RequestType;
using pelix::test::TestPeer;
using pelix::test::TransmissionType;
namespace peer = pelix::test;

// Discards events and transmissions, so only the request and response path has any effect.
class NullHandler : public IPelixTransmissionHandler {
  public:
    void HandleEvent(const pelix::internal::Eventing::Event&) override {}
    void HandleTransmission(const pelix::internal::Transmission::Transmission&) override {}
};

// Log lines print ids as signed 32-bit numbers, so 0xFFFFFFFF appears as "-1".
std::string idText(std::uint32_t id) {
    return std::to_string(static_cast<std::int32_t>(id));
}

// Little-endian: 0x11223344 becomes {0x44, 0x33, 0x22, 0x11}.
Bytes idBytes(std::uint32_t id) {
    return {static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8),
            static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 24)};
}

Request request(RequestType type, std::uint16_t argument = 0) {
    Request r;
    r.type = type;
    r.requestId = 0xDEADBEEF;  // ignored: the listener draws its own
    r.setArgument(argument);
    return r;
}

// A listener wired to the test peer as the device base wires it to a stream:
// replies arrive on the peer's thread.
class RequestTest : public ::testing::Test {
  protected:
    // The write callback holds only the raw stream pointer. The read callback passes each received
    // chunk to `ingressBytes`, so replies reach the listener on the peer's thread.
    void SetUp() override {
        stream = peer.newStream();
        ISerialIO* io = stream.get();
        listener.setWriteCallback(
            [io](const std::uint8_t* data, std::size_t n) { io->writeBytes(data, n); });
        listener.Init();
        stream->setReadCallback(
            [this](const std::uint8_t* data, std::size_t n,
                   const pelix::internal::DeviceLife::Pass*) { listener.ingressBytes(data, n); });
    }
    void TearDown() override {
        // Both callbacks are cleared before `stream.reset()`, so neither can run against a
        // destroyed stream or a stopped fixture.
        stream->setReadCallback({});
        listener.setWriteCallback({});
        stream.reset();
        EXPECT_EQ(TransmissionPool::instance().freeSlotCount(), TransmissionPool::kSlotCount)
            << "pool slots were not returned";
    }

    // The peer answers every request of this type with the given data.
    void answer(RequestType type, Bytes data) {
        // Replies with the request's own id, which is the only way the listener can match the
        // answer to its waiting caller. Requests of other types make the handler return `false`.
        peer.onRequest([type, data](TestPeer& p, const HostRequest& r) {
            if (r.type != type) {
                return false;
            }
            p.sendResponse(static_cast<std::uint8_t>(type), r.id, data);
            return true;
        });
    }
    void swallowRequests() {
        // Claims every request without answering, so a caller only gets a response if the test
        // sends one by hand.
        peer.onRequest([](TestPeer&, const HostRequest&) { return true; });
    }

    // Members are built in declaration order: `handler` exists before `listener` takes a reference
    // to it, and `stream` is destroyed first.
    LogCapture log;
    TestPeer peer;
    NullHandler handler;
    TransmissionPortListener listener{handler};
    std::unique_ptr<ISerialIO> stream;
};

struct ReplyCase {
    const char* name;
    std::size_t dataLength;  // bytes after the response header
};

class Reply : public RequestTest, public ::testing::WithParamInterface<ReplyCase> {};

// The reply comes from the peer's thread; the response carries the id that
// went out on the wire, which is also written back into the caller's record,
// and at most 55 data bytes, zero-filled behind a short answer.
TEST_P(Reply, ThreadedReplyCarriesTheDrawnIdAndItsData) {
    // Filling with 1..n means any 0 seen within the first n bytes cannot come from the data
    // itself.
    Bytes data(GetParam().dataLength);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i + 1);
    }
    answer(RequestType::Status, data);
    Request r = request(RequestType::Status);
    const auto response = listener.SendRequest(r, 3000);
    ASSERT_TRUE(response.has_value());

    const auto sent = peer.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, RequestType::Status);
    EXPECT_EQ(sent[0].id, r.requestId);
    EXPECT_EQ(response->header.requestId, r.requestId);
    EXPECT_EQ(response->header.type, 1);
    // Only 55 bytes are compared: for "Cut60" the five extra bytes sent must not show up, and for
    // shorter answers the rest must be 0.
    for (std::size_t i = 0; i < 55; ++i) {
        EXPECT_EQ(response->data[i], i < data.size() ? data[i] : 0) << "data byte " << i;
    }
}

// The four lengths cover no data, a short answer, exactly 55 bytes and more than 55.
INSTANTIATE_TEST_SUITE_P(DataLengths, Reply,
                         ::testing::Values(ReplyCase{"HeaderOnly", 0}, ReplyCase{"Short", 3},
                                           ReplyCase{"Exactly55", 55}, ReplyCase{"Cut60", 60}),
                         [](const auto& info) { return std::string(info.param.name); });

struct WireCase {
    const char* name;
    Request record;
    Bytes body;  // what the device receives after the request header
};

class RequestOnTheWire : public RequestTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(RequestOnTheWire, CarriesTypeIdAndBody) {
    swallowRequests();
    Request r = GetParam().record;
    // A time-out of 0 gives no response, but the request is still written and must reach the peer.
    EXPECT_FALSE(listener.SendRequest(r, 0).has_value());
    ASSERT_TRUE(peer.waitForRequests(1));
    const auto sent = peer.requests()[0];
    EXPECT_EQ(sent.type, GetParam().record.type);
    EXPECT_EQ(sent.id, r.requestId);
    EXPECT_EQ(sent.body, GetParam().body);
}

// Only the first body byte is set, and the wire case expects a handshake body of exactly that one
// byte.
Request handshakeRecord() {
    Request r = request(RequestType::Handshake);
    r.body[0] = 2;
    return r;
}

// The argument travels little-endian (0x1234 as {0x34, 0x12}) for the status types, while a
// full-configuration request carries no body despite its argument.
INSTANTIATE_TEST_SUITE_P(
    Types, RequestOnTheWire,
    ::testing::Values(
        WireCase{"Handshake", handshakeRecord(), {2}},
        WireCase{"ModuleStatus", request(RequestType::ModuleStatus, 0x1234), {0x34, 0x12}},
        WireCase{"LEDZoneStatus", request(RequestType::LEDZoneStatus, 0xBEEF), {0xEF, 0xBE}},
        WireCase{"ConfigFull", request(RequestType::ConfigFull, 0x1234), {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RequestTest, TimeOutZeroReturnsAtOnceAndALateReplyIsUnknown) {
    swallowRequests();
    Request r = request(RequestType::Faults);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(listener.SendRequest(r, 0).has_value());
    // Under a second proves that a time-out of 0 does not wait at all.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
    EXPECT_TRUE(log.contains("ERROR - TransmissionPortListener: Request timed out! Request ID: " +
                             idText(r.requestId)));

    ASSERT_TRUE(peer.waitForRequests(1));
    // The reply comes after the caller gave up, so the listener must log the id as unknown rather
    // than deliver it.
    peer.sendResponse(6, r.requestId);
    ASSERT_TRUE(peer.flush());
    EXPECT_TRUE(log.contains(
        "WARNING - TransmissionPortListener: Received response for unknown request ID: " +
        idText(r.requestId)));
    // `WaitForResponse(0)` returning false shows the pending entry was removed at the time-out.
    EXPECT_FALSE(listener.WaitForResponse(0)) << "no entry is left behind";
}

TEST_F(RequestTest, UnknownTypeIsRefusedBeforeAnythingIsWritten) {
    // 14 is outside the request types the listener knows, so it must refuse the request without
    // writing anything.
    Request r = request(static_cast<RequestType>(14));
    EXPECT_FALSE(listener.SendRequest(r, 3000).has_value());
    ASSERT_TRUE(peer.flush());
    EXPECT_TRUE(peer.writes().empty());
    // The single log line shows that the refusal logs nothing else, such as a time-out.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[  Pelix   ] ERROR - "
                                                    "TransmissionPortListener: Unknown request "
                                                    "type: 14"});
    EXPECT_FALSE(listener.WaitForResponse(0));
}

// A request that did not go out whole says why: a write that failed, or no
// write at all, while the request still had time is no time-out; a write
// that gave up at the request's deadline is.
struct UnsentCase {
    // Shown by `PrintTo` and used as the generated test name.
    const char* name;
    int timeoutMs;
    // Replaces the fixture's write callback.
    std::function<void(TransmissionPortListener&)> wire;
    std::string line;  // the request's last line, before its id
};

// gtest finds this overload through argument-dependent lookup and prints the case name instead of
// raw object bytes.
void PrintTo(const UnsentCase& c, std::ostream* os) {
    *os << c.name;
}

class UnsentRequest : public RequestTest, public ::testing::WithParamInterface<UnsentCase> {};

TEST_P(UnsentRequest, LogsWhyItEnded) {
    const auto& c = GetParam();
    swallowRequests();
    c.wire(listener);
    Request r = request(RequestType::ConfigFull);
    // Every case must fail to return a response, whatever the reason the request ended.
    EXPECT_FALSE(listener.SendRequest(r, c.timeoutMs).has_value());
    std::vector<std::string> requestLines;
    // Keeps only the listener's request lines, so other log output does not disturb the exact
    // comparison.
    for (const auto& line : log.lines()) {
        if (line.find("TransmissionPortListener: Request") != std::string::npos) {
            requestLines.push_back(line);
        }
    }
    EXPECT_EQ(requestLines,
              std::vector<std::string>{"[  Pelix   ] ERROR - TransmissionPortListener: " + c.line +
                                       idText(r.requestId)});
    EXPECT_FALSE(listener.WaitForResponse(0)) << "no entry is left behind";
    ASSERT_TRUE(peer.flush());
    // None of the cases may let any request bytes reach the peer.
    EXPECT_TRUE(peer.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnsentRequest,
    ::testing::Values(UnsentCase{"WriteFails", 10000,
                                 [](TransmissionPortListener& l) {
                                     // Fails at once with ten seconds still left, so the listener
                                     // must report a failed write rather than a time-out.
                                     l.setReportingWriteCallback(
                                         [](const std::uint8_t*, std::size_t,
                                            TransmissionPortListener::Deadline) { return false; });
                                 },
                                 "Request not sent: write failed. Request ID: "},
                      UnsentCase{"NoWriteCallback", 10000,
                                 [](TransmissionPortListener& l) { l.setWriteCallback({}); },
                                 "Request not sent: write failed. Request ID: "},
                      UnsentCase{"WriteGivesUpAtTheDeadline", 200,
                                 [](TransmissionPortListener& l) {
                                     // Sleeps to the deadline the listener passes in and then
                                     // fails, so the failure lands at the request's deadline and
                                     // must be logged as a time-out.
                                     l.setReportingWriteCallback(
                                         [](const std::uint8_t*, std::size_t,
                                            TransmissionPortListener::Deadline deadline) {
                                             std::this_thread::sleep_until(deadline);
                                             return false;
                                         });
                                 },
                                 "Request timed out! Request ID: "}),
    [](const auto& info) { return std::string(info.param.name); });

// A request that waits for the send lock until its deadline, behind a write
// that does not return, timed out: nothing of it failed to write.
TEST_F(RequestTest, WaitForTheSendLockUntilTheDeadlineIsATimeOut) {
    std::mutex mutex;
    std::condition_variable changed;
    bool writing = false;
    bool release = false;
    // The write blocks inside the send path until `release` is set, holding whatever lock the
    // listener keeps around writes.
    listener.setReportingWriteCallback(
        [&](const std::uint8_t*, std::size_t, TransmissionPortListener::Deadline) {
            std::unique_lock<std::mutex> lock(mutex);
            writing = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
            return true;
        });
    // The raw command takes the write path first and then stalls there.
    std::thread stalled([&] { listener.SendRawCommand(idBytes(1).data(), 4); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Waits until the stall is in place, so the request below is sure to queue behind it.
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return writing; }));
    }
    Request r = request(RequestType::Status);
    // With 200 ms to live and the write path held, the request can only end by timing out.
    EXPECT_FALSE(listener.SendRequest(r, 200).has_value());
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Released only after the request has returned, so the stalled thread can finish and be
        // joined.
        release = true;
    }
    changed.notify_all();
    stalled.join();
    EXPECT_TRUE(log.contains("ERROR - TransmissionPortListener: Request timed out! Request ID: " +
                             idText(r.requestId)));
    // Waiting for the lock must not be reported as a failed send.
    EXPECT_FALSE(log.contains("Request not sent"));
}

// Eight callers wait at once; the device answers them last to first, each
// answer carrying its id in its data, and every caller gets its own.
TEST_F(RequestTest, ConcurrentRequestsAnsweredInReverseOrderEachGetTheirOwn) {
    constexpr int kCallers = 8;
    swallowRequests();
    std::array<Request, kCallers> records;
    std::array<std::optional<Response>, kCallers> responses;
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        records[i] = request(RequestType::LEDChannelStatus, static_cast<std::uint16_t>(i));
        // `records[i]` is passed by reference, so after the join it holds the id the listener drew
        // for that caller.
        callers.emplace_back([&, i] { responses[i] = listener.SendRequest(records[i], 10000); });
    }
    ASSERT_TRUE(peer.waitForRequests(kCallers));
    const auto sent = peer.requests();
    // Answers in reverse order of arrival, so any matching by order instead of by id would hand
    // callers the wrong data.
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
        peer.sendResponse(9, it->id, idBytes(it->id));
    }
    for (auto& t : callers) {
        t.join();
    }
    for (int i = 0; i < kCallers; ++i) {
        ASSERT_TRUE(responses[i].has_value()) << "caller " << i;
        EXPECT_EQ(responses[i]->header.requestId, records[i].requestId);
        // Each answer's first four data bytes are its id in little-endian, which ties the data to
        // the right caller.
        EXPECT_EQ(Bytes(responses[i]->data, responses[i]->data + 4), idBytes(records[i].requestId));
    }
    EXPECT_FALSE(listener.WaitForResponse(0));
}

// ---- Full-configuration bodies ----

TEST_F(RequestTest, ConfigBodyIsStoredForItsRequestAndTakenOnce) {
    // The length constructor keeps the embedded NUL and "tail" (7 + 1 + 4 = 12 bytes), so a body
    // cut at the first NUL would fail the comparison.
    const std::string text("{\"a\":1}\0tail", 12);
    peer.answerConfig(text);
    Request r = request(RequestType::ConfigFull);
    const auto response = listener.SendConfigRequest(r, 3000);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->header.type, 13);
    // The response reports type 13 and all-zero data, because the body is kept apart from the
    // response.
    EXPECT_EQ(Bytes(response->data, response->data + 55), Bytes(55, 0)) << "the body stays out";

    std::vector<std::uint8_t> body;
    ASSERT_TRUE(listener.GetConfigFullData(r.requestId, body));
    EXPECT_EQ(std::string(body.begin(), body.end()), text);
    // A second take for the same id finds nothing, because the body is handed out once.
    EXPECT_FALSE(listener.GetConfigFullData(r.requestId, body));
}

TEST_F(RequestTest, ConfigAnswerWithoutBodyStoresNothing) {
    peer.answerConfig("");
    Request r = request(RequestType::ConfigFull);
    // An empty body still completes the request, but nothing is stored for it.
    EXPECT_TRUE(listener.SendConfigRequest(r, 3000).has_value());
    std::vector<std::uint8_t> body;
    EXPECT_FALSE(listener.GetConfigFullData(r.requestId, body));
}

// A device cannot make the host keep bodies nobody waits for: unsolicited,
// late, or answering a request of another type.
TEST_F(RequestTest, ConfigBodiesWithoutAWaitingConfigRequestAreNotKept) {
    swallowRequests();
    const Bytes body{'x', 'y', 'z'};

    // Id 4242 is unsolicited: the peer sends it without any request.
    peer.sendResponse(13, 4242, body);

    Request late = request(RequestType::ConfigFull);
    // This request times out after 50 ms, so the type-13 answer sent after it is late.
    EXPECT_FALSE(listener.SendRequest(late, 50).has_value());
    peer.sendResponse(13, late.requestId, body);

    Request status = request(RequestType::Status);
    std::optional<Response> statusResponse;
    std::thread caller([&] { statusResponse = listener.SendRequest(status, 5000); });
    ASSERT_TRUE(peer.waitForRequests(2));
    // `requests()[1]` is the status request, because the late config request was the first one the
    // peer received.
    peer.sendResponse(13, peer.requests()[1].id, body);
    caller.join();
    ASSERT_TRUE(peer.flush());

    ASSERT_TRUE(statusResponse.has_value()) << "the answer still completes the request";
    std::vector<std::uint8_t> stored;
    EXPECT_FALSE(listener.GetConfigFullData(4242, stored));
    EXPECT_FALSE(listener.GetConfigFullData(late.requestId, stored));
    EXPECT_FALSE(listener.GetConfigFullData(status.requestId, stored));
}

// Full-configuration requests through the plain SendRequest get their
// answer, but no one takes a body from them, so none is kept.
TEST_F(RequestTest, PlainConfigRequestsKeepNoBodies) {
    // Each 3000-byte body would be stored if plain requests kept bodies; 20 rounds check that none
    // is left for any id.
    peer.answerConfig(std::string(3000, 'c'));
    for (int i = 0; i < 20; ++i) {
        Request r = request(RequestType::ConfigFull);
        const auto response = listener.SendRequest(r, 3000);
        ASSERT_TRUE(response.has_value()) << i;
        EXPECT_EQ(response->header.type, 13);
        std::vector<std::uint8_t> stored;
        EXPECT_FALSE(listener.GetConfigFullData(r.requestId, stored)) << i;
    }
}

// The fastest possible device: it answers inside the host's write, before
// the request starts waiting. The table entry exists by then, so even a
// time-out of 0 gets the answer.
TEST(SynchronousReply, AnswerInsideTheWriteIsNotLost) {
    LogCapture log;
    NullHandler handler;
    TransmissionPortListener listener{handler};
    // Decodes the host's bytes and, for each request in them, feeds a response with data 0x5A back
    // through `ingressBytes` before the write returns.
    listener.setWriteCallback([&listener](const std::uint8_t* data, std::size_t n) {
        for (const auto& message : peer::decodeHostBytes(Bytes(data, data + n))) {
            if (const auto r = peer::asRequest(message)) {
                const Bytes reply = peer::encodeTransmission(
                    TransmissionType::Response,
                    peer::responsePayload(static_cast<std::uint8_t>(r->type), r->id, {0x5A}));
                listener.ingressBytes(reply.data(), reply.size());
            }
        }
    });
    listener.Init();

    Request r = request(RequestType::ProductSKU);
    const auto response = listener.SendRequest(r, 0);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->header.requestId, r.requestId);
    EXPECT_EQ(response->data[0], 0x5A);
    // A reply matched in time logs nothing, neither a time-out nor an unknown id.
    EXPECT_TRUE(log.lines().empty());
    // Cleared before the pool check so the callback holding `listener` can no longer run.
    listener.setWriteCallback({});
    EXPECT_EQ(TransmissionPool::instance().freeSlotCount(), TransmissionPool::kSlotCount);
}

}  // namespace requests_test
