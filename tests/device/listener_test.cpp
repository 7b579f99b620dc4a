/*
 * Drives a TransmissionPortListener entirely from the test thread. Bytes encoded by the test peer
 * go in through ingressBytes, RecordingHandler collects what gets dispatched, and every write is
 * captured and later decoded back into host messages. Parameterised tables cover receive dispatch
 * by transmission type, splitting module data into per-id record queues, the bounds on those
 * queues and their drop logging, and the bytes that sends put on the wire. Captured log lines are
 * compared exactly, and every test must hand all transmission pool slots back. Fixture tests call
 * Init in SetUp; one separate test covers a listener that never had Init called.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "device/TransmissionPortListener.hpp"
#include "protocol/TransmissionPool.hpp"
#include "support/LogCapture.hpp"
#include "support/TestPeer.hpp"

namespace {

using namespace std::chrono_literals;
using pelix::internal::IPelixTransmissionHandler;
using pelix::internal::TransmissionPortListener;
using pelix::internal::Eventing::Event;
using pelix::internal::Files::FileType;
using pelix::internal::Request::Request;
using pelix::internal::Transmission::TransmissionPool;
using pelix::test::Bytes;
using pelix::test::FrameOptions;
using pelix::test::HostMessage;
using pelix::test::LogCapture;
using pelix::test::TestPeer;
using pelix::test::TransmissionType;
namespace peer = pelix::test;

// Log lines are compared whole, so this prefix and the listener's tag must match the logger's
// output exactly, spaces included.
const std::string kPrefix = "[  Pelix   ] ";
const std::string kListener = "TransmissionPortListener: ";

std::string errorLine(const std::string& text) {
    return kPrefix + "ERROR - " + kListener + text;
}
std::string warningLine(const std::string& text) {
    return kPrefix + "WARNING - " + kListener + text;
}

// Each callback takes the mutex before it touches the flag or either vector.
class RecordingHandler : public IPelixTransmissionHandler {
  public:
    void HandleEvent(const Event& event) override {
        std::lock_guard<std::mutex> lock(mutex);
        // The flag is cleared before the throw, so only the next event fails and later events are
        // recorded again.
        if (throwOnEvent) {
            throwOnEvent = false;
            throw std::runtime_error("handler failed");
        }
        events.push_back(event);
    }
    void HandleTransmission(const pelix::internal::Transmission::Transmission& t) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Only each transmission's header type is kept, which is all the Dispatch table checks.
        transmissions.push_back(t.getHeader()->type);
    }

    std::mutex mutex;
    bool throwOnEvent = false;
    std::vector<Event> events;
    std::vector<TransmissionType> transmissions;
};

// A listener whose writes are recorded and whose received bytes the test
// feeds itself, on the test thread. Every test ends with all pool slots free.
class ListenerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each write is stored as its own entry, so tests can count writes and check the size of
        // each one, not just the bytes in total.
        listener.setWriteCallback([this](const std::uint8_t* data, std::size_t n) {
            writes.emplace_back(data, data + n);
        });
        listener.Init();
    }
    void TearDown() override {
        // A slot kept by any receive or send path fails here, after the test body has passed.
        EXPECT_EQ(TransmissionPool::instance().freeSlotCount(), TransmissionPool::kSlotCount)
            << "pool slots were not returned";
    }

    void feed(TransmissionType type, const Bytes& payload, const FrameOptions& options = {}) {
        // The whole encoded transmission goes in through one ingressBytes call, and dispatch
        // happens before feed returns.
        const Bytes frames = peer::encodeTransmission(type, payload, options);
        listener.ingressBytes(frames.data(), frames.size());
    }

    // Everything written so far, decoded as the device sees it.
    std::vector<HostMessage> sent() {
        // One message may span several writes, as with the large config file, so all writes are
        // joined before decoding. Any decode error fails the calling test.
        Bytes all;
        for (const auto& w : writes) {
            all.insert(all.end(), w.begin(), w.end());
        }
        int errors = 0;
        auto messages = peer::decodeHostBytes(all, &errors);
        EXPECT_EQ(errors, 0);
        return messages;
    }

    LogCapture log;
    RecordingHandler handler;
    // The handler is declared first, so it is built before the listener that refers to it and
    // destroyed after it.
    TransmissionPortListener listener{handler};
    std::vector<Bytes> writes;
};

// ---- Receive dispatch ----

struct DispatchCase {
    const char* name;
    TransmissionType type;
    Bytes payload;
    FrameOptions options;
    // Whether HandleTransmission ran for the fed transmission, whatever became of the event.
    bool handlerSeesTransmission;
    int events;
    // Left empty, the one event must carry no extra message at all.
    std::optional<std::string> eventText;  // of the one event, when there is one
    std::string logLine;                   // the one line logged, or none
};

Bytes bytes(std::size_t n, std::uint8_t value = 0x11) {
    // Filler bytes of 0x11 rather than a well-formed payload, for rows that only need a length.
    return Bytes(n, value);
}

Bytes withTail(Bytes head, const std::string& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

Bytes cat(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Version 3 transmissions of any type get this one warning, naming the host's version 4.
const std::string kDropV3 = warningLine(
    "HandleTransmission: Dropping transmission with unsupported version 3 (Host = 4). "
    "Visit https://example.com/pelix/firmware-update to update firmware.");

class Dispatch : public ListenerTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(Dispatch, Row) {
    const auto& c = GetParam();
    feed(c.type, c.payload, c.options);

    EXPECT_EQ(handler.transmissions.size(), c.handlerSeesTransmission ? 1u : 0u);
    ASSERT_EQ(handler.events.size(), static_cast<std::size_t>(c.events));
    if (c.events == 1) {
        const Event& e = handler.events[0];
        // The event header must equal the first 22 payload bytes exactly.
        EXPECT_EQ(std::memcmp(&e.header, c.payload.data(), 22), 0);
        if (c.eventText) {
            EXPECT_EQ(std::string(e.getExtraMessage()), *c.eventText);
        } else {
            EXPECT_FALSE(e.hasExtraMessage());
        }
    }
    std::vector<std::string> own;
    // Only the listener's own lines are compared, so lines from other layers do not affect a row.
    for (const auto& line : log.lines()) {
        if (line.find(kListener) != std::string::npos) {
            own.push_back(line);
        }
    }
    EXPECT_EQ(own,
              c.logLine.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logLine});
}

// Event21 is one byte short of the 22-byte header: the handler sees the transmission but no event
// follows and nothing is logged. Event25 is the header plus three bytes, which become the text
// "abc". CompressedEvent expands to a 303-byte text. ExpansionTooLarge expands past the limit and
// reaches neither handler call. Version 3 rows are dropped before the handler. Short Response or
// ModuleData headers still reach HandleTransmission but log an error. An unknown request id is
// warned about. Request, Command, File and the unknown type 9 pass through silently.
INSTANTIATE_TEST_SUITE_P(
    Table, Dispatch,
    ::testing::Values(
        DispatchCase{"Event21", TransmissionType::Event, bytes(21), {}, true, 0, {}, ""},
        DispatchCase{
            "Event22", TransmissionType::Event, peer::eventPayload(2), {}, true, 1, {}, ""},
        DispatchCase{"Event25",
                     TransmissionType::Event,
                     peer::eventPayload(256, {}, {'a', 'b', 'c'}),
                     {},
                     true,
                     1,
                     "abc",
                     ""},
        DispatchCase{"CompressedEvent", TransmissionType::Event,
                     withTail(peer::eventPayload(64, {1}), std::string(300, 'z') + "end"),
                     FrameOptions{4, true}, true, 1, std::string(300, 'z') + "end", ""},
        DispatchCase{"ExpansionTooLarge",
                     TransmissionType::Event,
                     withTail(peer::eventPayload(2), std::string(4100, 'q')),
                     FrameOptions{4, true},
                     false,
                     0,
                     {},
                     errorLine("HandleTransmission: Failed to decompress transmission")},
        DispatchCase{"Version3Event",
                     TransmissionType::Event,
                     peer::eventPayload(2),
                     FrameOptions{3, false},
                     false,
                     0,
                     {},
                     kDropV3},
        DispatchCase{"Version3Response",
                     TransmissionType::Response,
                     peer::responsePayload(0, 9),
                     FrameOptions{3, false},
                     false,
                     0,
                     {},
                     kDropV3},
        DispatchCase{"ShortResponse",
                     TransmissionType::Response,
                     bytes(4),
                     {},
                     true,
                     0,
                     {},
                     errorLine("HandleTransmission: Invalid Response header")},
        DispatchCase{"UnsolicitedResponse",
                     TransmissionType::Response,
                     peer::responsePayload(1, 7),
                     {},
                     true,
                     0,
                     {},
                     warningLine("Received response for unknown request ID: 7")},
        DispatchCase{"ShortModuleData",
                     TransmissionType::ModuleData,
                     bytes(4),
                     {},
                     true,
                     0,
                     {},
                     errorLine("HandleTransmission: Invalid ModuleData header")},
        DispatchCase{"Request", TransmissionType::Request, bytes(7), {}, true, 0, {}, ""},
        DispatchCase{"Command", TransmissionType::Command, bytes(30), {}, true, 0, {}, ""},
        DispatchCase{"File", TransmissionType::File, bytes(40), {}, true, 0, {}, ""},
        DispatchCase{
            "UnknownType", static_cast<TransmissionType>(9), bytes(40), {}, true, 0, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListenerTest, MultiPacketEventKeepsItsWholeText) {
    // 700 letters cycling a to z, so that a lost, repeated or reordered stretch would change the
    // text the event carries.
    std::string text;
    for (int i = 0; i < 700; ++i) {
        text += static_cast<char>('a' + i % 26);
    }
    feed(TransmissionType::Event, withTail(peer::eventPayload(256), text));
    ASSERT_EQ(handler.events.size(), 1u);
    EXPECT_EQ(std::string(handler.events[0].getExtraMessage()), text);
}

TEST_F(ListenerTest, ThrowingHandlerIsContainedAndReadingGoesOn) {
    // Only the first event throws. The listener must catch it, log an error with the exception's
    // message, and still dispatch the second event, of type 4.
    handler.throwOnEvent = true;
    feed(TransmissionType::Event, peer::eventPayload(2));
    feed(TransmissionType::Event, peer::eventPayload(4));
    ASSERT_EQ(handler.events.size(), 1u);
    EXPECT_EQ(handler.events[0].header.type, 4u);
    EXPECT_TRUE(log.contains("ERROR - TransmissionPortListener:"));
    EXPECT_TRUE(log.contains("handler failed"));
}

// ---- Module data ----

using Records = std::map<std::uint16_t, std::vector<Bytes>>;

struct ModuleCase {
    const char* name;
    Bytes payload;
    // For each module id, the records expected in arrival order.
    Records expected;
};

Bytes raw(std::initializer_list<std::uint8_t> b) {
    // For payloads built byte by byte that the peer helper cannot produce, such as a truncated
    // record.
    return Bytes(b);
}

class ModuleDataRecords : public ListenerTest, public ::testing::WithParamInterface<ModuleCase> {};

TEST_P(ModuleDataRecords, Row) {
    const auto& c = GetParam();
    feed(TransmissionType::ModuleData, c.payload);
    // Each expected id must pop exactly its records, in order.
    for (const auto& [id, records] : c.expected) {
        TransmissionPortListener::ModuleRecords got;
        ASSERT_TRUE(listener.TryPopModuleDataRaw(id, got)) << "module " << id;
        EXPECT_EQ(got, records) << "module " << id;
    }
    // Nothing else was queued under any id the payload mentions.
    for (std::uint16_t id : {0x0102, 0x0A0B, 0x1234, 0x0000, 0x0201}) {
        TransmissionPortListener::ModuleRecords got;
        EXPECT_FALSE(listener.TryPopModuleDataRaw(id, got)) << "module " << id;
    }
}

// HeaderOnly is five bytes, one more than the four that ShortModuleData refuses, and queues
// nothing. A repeated id appends to that id's queue in arrival order. A record running past the
// end, or too few leftover bytes for a record, ends parsing without losing the records read before
// it. An empty record still queues an empty entry.
INSTANTIATE_TEST_SUITE_P(
    Table, ModuleDataRecords,
    ::testing::Values(
        ModuleCase{"HeaderOnly", raw({0, 0x02, 0x01, 0, 0}), {}},
        ModuleCase{
            "OneRecord", peer::moduleDataPayload({{0x0102, {1, 2, 3}}}), {{0x0102, {{1, 2, 3}}}}},
        ModuleCase{"EmptyFirstThenAnother",
                   peer::moduleDataPayload({{0x0102, {}}, {0x0A0B, {9}}}),
                   {{0x0102, {{}}}, {0x0A0B, {{9}}}}},
        ModuleCase{"SameIdTwiceInOrder",
                   peer::moduleDataPayload({{0x0102, {1}}, {0x0A0B, {2}}, {0x0102, {3, 3}}}),
                   {{0x0102, {{1}, {3, 3}}}, {0x0A0B, {{2}}}}},
        ModuleCase{"RecordRunsPastTheEnd",
                   cat(peer::moduleDataPayload({{0x0102, {1}}}), {0x0B, 0x0A, 9, 0, 'z', 'z'}),
                   {{0x0102, {{1}}}}},
        ModuleCase{"LeftoverBytesIgnored",
                   cat(peer::moduleDataPayload({{0x0102, {1}}}), {0x0B, 0x0A, 0}),
                   {{0x0102, {{1}}}}},
        // The first record claims 20 bytes but 5 arrived; those 5 look like a
        // record {0x1234, 1 byte} and must not be read as one.
        ModuleCase{
            "TruncatedFirstRecord", raw({0, 0x02, 0x01, 20, 0, 0x34, 0x12, 1, 0, 0xAA}), {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListenerTest, ModuleDataPopsOnceAndReplacesTheCallersRecords) {
    feed(TransmissionType::ModuleData, peer::moduleDataPayload({{0x0102, {1}}}));
    feed(TransmissionType::ModuleData, peer::moduleDataPayload({{0x0102, {2}}}));
    // The caller's vector starts non-empty, to show that a pop replaces its contents rather than
    // appending to them.
    TransmissionPortListener::ModuleRecords got{{0xEE}};
    ASSERT_TRUE(listener.TryPopModuleDataRaw(0x0102, got));
    // Records from both transmissions come back in one pop, oldest first.
    EXPECT_EQ(got, (TransmissionPortListener::ModuleRecords{{1}, {2}}));

    got = {{0xEE}};
    // After the pop the queue is empty, and a failed pop leaves the caller's vector as it was.
    EXPECT_FALSE(listener.TryPopModuleDataRaw(0x0102, got));
    EXPECT_EQ(got, (TransmissionPortListener::ModuleRecords{{0xEE}})) << "left untouched";
}

// ---- Module-data bounds ----

// Records of `size` bytes numbered first, first + 1, ... (the number in the
// first four bytes), for one module.
Bytes numberedRecord(std::uint32_t number, std::size_t size) {
    // The number is stored little-endian in the first four bytes, and the rest is 0xA5. A record
    // shorter than four bytes keeps only the low bytes: size 2 holds the number modulo 65536.
    Bytes record(size, 0xA5);
    for (std::size_t i = 0; i < 4 && i < size; ++i) {
        record[i] = static_cast<std::uint8_t>(number >> (8 * i));
    }
    return record;
}

std::uint32_t numberOf(const Bytes& record) {
    std::uint32_t number = 0;
    // Reverses numberedRecord, reading up to four little-endian bytes.
    for (std::size_t i = 0; i < 4 && i < record.size(); ++i) {
        number |= static_cast<std::uint32_t>(record[i]) << (8 * i);
    }
    return number;
}

// 1048576 bytes, the byte limit named in the drop warning.
constexpr std::size_t kByteBound = 1 << 20;

class ModuleDataBounds : public ListenerTest {
  protected:
    // As many records to a transmission as fit one.
    void flood(std::uint16_t id, std::uint32_t first, std::uint32_t count, std::size_t size) {
        // Each record costs four bytes plus its size, on top of one header byte per transmission.
        // With size 2000 that is 1 + 2004 = 2005, then 4009; a third record would reach 6013 >
        // 4084, so two records go per transmission. With size 4, 510 records fit: 1 + 8 × 510 =
        // 4081.
        constexpr std::size_t kMaxPayload = 4084;
        std::vector<std::pair<std::uint16_t, Bytes>> batch;
        std::size_t batchBytes = 1;  // the header's unread byte
        for (std::uint32_t n = first; n < first + count; ++n) {
            if (batchBytes + 4 + size > kMaxPayload) {
                feed(TransmissionType::ModuleData, peer::moduleDataPayload(batch));
                batch.clear();
                batchBytes = 1;
            }
            batch.push_back({id, numberedRecord(n, size)});
            batchBytes += 4 + size;
        }
        if (!batch.empty()) {
            feed(TransmissionType::ModuleData, peer::moduleDataPayload(batch));
        }
    }
    std::size_t dropLines(std::uint16_t id) const {
        // Counts exact copies of the drop warning for this id only, so drops logged for other
        // modules are not counted.
        return log.count(warningLine("Module data for id " + std::to_string(id) +
                                     ": over 1024 records or 1048576 bytes queued, dropping "
                                     "the oldest"));
    }
};

struct FloodCase {
    const char* name;
    std::size_t recordSize;
    std::uint32_t records;
    std::uint32_t kept;  // the newest ones
};

// Makes failure messages name the row rather than print its fields.
void PrintTo(const FloodCase& c, std::ostream* os) {
    *os << c.name;
}

class ModuleDataFlood : public ModuleDataBounds, public ::testing::WithParamInterface<FloodCase> {};

// Nobody takes these records: what stays queued is bounded, and the drops
// are one episode, logged once, until the queue is read.
TEST_P(ModuleDataFlood, KeepsTheNewestAndLogsOncePerEpisode) {
    const FloodCase& c = GetParam();
    constexpr std::uint16_t kId = 0x0102;
    // This floods far past either bound. Exactly one drop line and nothing else may appear.
    flood(kId, 0, c.records, c.recordSize);
    EXPECT_EQ(dropLines(kId), 1u);
    EXPECT_EQ(log.lines().size(), 1u) << "nothing else logged";

    // A further tenth keeps dropping, but no new line is logged, because nobody has read the
    // queue.
    flood(kId, c.records, c.records / 10, c.recordSize);
    EXPECT_EQ(dropLines(kId), 1u) << "the same episode goes on while nobody reads";

    const std::uint32_t total = c.records + c.records / 10;
    TransmissionPortListener::ModuleRecords got;
    ASSERT_TRUE(listener.TryPopModuleDataRaw(kId, got));
    ASSERT_EQ(got.size(), c.kept);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        // What is left must be the newest records, consecutive and ending at total − 1. With
        // LargeRecords, 1100 were sent and 524 kept, so numbering starts at 576; 524 × 2000 =
        // 1048000 fits the bound, and 525 records would not.
        ASSERT_EQ(numberOf(got[i]), total - c.kept + i) << "record " << i;
        bytes += got[i].size();
    }
    EXPECT_LE(bytes, kByteBound);

    // The queue is empty after the pop. kept + 1 more records overflow it by exactly one, which
    // starts a new episode and logs a second line.
    flood(kId, total, c.kept + 1, c.recordSize);
    EXPECT_EQ(dropLines(kId), 2u) << "a read ends the episode";
}

INSTANTIATE_TEST_SUITE_P(Table, ModuleDataFlood,
                         ::testing::Values(
                             // The record count bounds these.
                             FloodCase{"SmallRecords", 4, 100000, 1024},
                             // The byte bound: 1048576 / 2000 records.
                             FloodCase{"LargeRecords", 2000, 1000, 524}),
                         [](const auto& info) { return std::string(info.param.name); });

// The byte bound spans modules: the oldest records of all go first, and
// each module that loses records says so once.
TEST_F(ModuleDataBounds, ByteBoundDropsTheOldestOfAllModules) {
    constexpr std::uint16_t kModules = 400;
    constexpr std::size_t kSize = 4000;
    // 1048576 / 4000 leaves 262 records of 4000 bytes (1048000 bytes). Of 400 modules, 139 to 400
    // keep their record, and modules 1 to 138 each lose theirs and log once.
    constexpr std::uint16_t kKept = kByteBound / kSize;  // 262
    constexpr std::uint16_t kOldestKept = kModules - kKept + 1;
    for (std::uint16_t id = 1; id <= kModules; ++id) {
        flood(id, id, 1, kSize);
    }
    for (std::uint16_t id = 1; id <= kModules; ++id) {
        // Every module whose record was dropped logs once, and no kept module logs.
        ASSERT_EQ(dropLines(id), id < kOldestKept ? 1u : 0u) << "module " << id;
    }

    // Taking one module's record makes room for exactly one more.
    TransmissionPortListener::ModuleRecords got;
    // Popping module 400's record frees 4000 bytes. Module 401's record then fits without a drop,
    // and module 402's forces out module 139's, the oldest left.
    ASSERT_TRUE(listener.TryPopModuleDataRaw(kModules, got));
    flood(kModules + 1, 0, 1, kSize);
    EXPECT_EQ(dropLines(kOldestKept), 0u);
    flood(kModules + 2, 0, 1, kSize);
    EXPECT_EQ(dropLines(kOldestKept), 1u);

    for (std::uint16_t id = 1; id <= kModules + 2; ++id) {
        // Left queued are 140 to 399, 401 and 402. A second pop on a popped module returns false
        // here.
        const bool queued = id > kOldestKept && id != kModules;
        EXPECT_EQ(listener.TryPopModuleDataRaw(id, got), queued) << "module " << id;
    }
}

TEST_F(ModuleDataBounds, TakingOneRecordEndsTheEpisode) {
    constexpr std::uint16_t kId = 0x0A0B;
    // The count bound of 1024 drops records 0 to 5 of the 1030 sent. TryPopOneModuleDataRaw takes
    // the oldest remaining record, number 6, which leaves room for one more.
    flood(kId, 0, 1030, 2);
    std::vector<std::uint8_t> one;
    ASSERT_TRUE(listener.TryPopOneModuleDataRaw(kId, one));
    EXPECT_EQ(numberOf(one), 6u);
    flood(kId, 1030, 1, 2);
    // The single pop ended the episode. Record 1030 fits in the room that pop made, so it logs
    // nothing new.
    EXPECT_EQ(dropLines(kId), 1u) << "the room the read made";
    flood(kId, 1031, 1, 2);
    EXPECT_EQ(dropLines(kId), 2u);
}

// ---- Sends ----

struct SendCase {
    const char* name;
    std::function<void(TransmissionPortListener&)> send;
    // Each expected transmission is a type paired with the payload it must decode to, in send
    // order.
    std::vector<std::pair<TransmissionType, Bytes>> expected;  // decoded transmissions
    std::string logLine;
};

// The Command row expects these bytes sent unchanged after the two command bytes.
const std::uint8_t kBody[5] = {0x34, 0x12, 10, 20, 30};
const std::uint8_t kRaw[3] = {7, 8, 9};

Bytes sendConfigFile(const std::string& text) {
    // The expected File payload is a leading 1, the text length as four little-endian bytes, 32
    // zero bytes, then the text. For {"team":1} that is 10, 0, 0, 0 and 47 bytes in all.
    Bytes out{1};
    const auto n = static_cast<std::uint32_t>(text.size());
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(n >> shift));
    }
    out.insert(out.end(), 32, 0);
    return withTail(out, text);
}

class Sends : public ListenerTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(Sends, Row) {
    const auto& c = GetParam();
    // Every decoded message must be protocol version 4. With no expected line, nothing at all may
    // be logged.
    c.send(listener);
    const auto messages = sent();
    ASSERT_EQ(messages.size(), c.expected.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i].type, c.expected[i].first);
        EXPECT_EQ(messages[i].payload, c.expected[i].second);
        EXPECT_EQ(messages[i].version, 4);
    }
    if (c.logLine.empty()) {
        EXPECT_TRUE(log.lines().empty());
    } else {
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.logLine});
    }
}

// CommandWithoutBody passes a null body with length 9 and must send only the two command bytes. A
// raw command with a null pointer or a zero length writes nothing and logs nothing. Transfer needs
// a path. SetPixelBuffer is refused by SendFile. An unknown file type is logged with its number.
INSTANTIATE_TEST_SUITE_P(
    Table, Sends,
    ::testing::Values(
        SendCase{"Command",
                 [](auto& l) {
                     l.SendCommand({1, 2}, kBody, sizeof kBody);
                 },
                 {{TransmissionType::Command, {1, 2, 0x34, 0x12, 10, 20, 30}}},
                 ""},
        SendCase{"CommandWithoutBody",
                 [](auto& l) {
                     l.SendCommand({0, 2}, nullptr, 9);
                 },
                 {{TransmissionType::Command, {0, 2}}},
                 ""},
        SendCase{"RawCommand",
                 [](auto& l) { l.SendRawCommand(kRaw, sizeof kRaw); },
                 {{TransmissionType::Command, {7, 8, 9}}},
                 ""},
        SendCase{"RawCommandNull", [](auto& l) { l.SendRawCommand(nullptr, 3); }, {}, ""},
        SendCase{"RawCommandEmpty", [](auto& l) { l.SendRawCommand(kRaw, 0); }, {}, ""},
        SendCase{"SendConfig",
                 [](auto& l) {
                     const std::string text = "{\"team\":1}";
                     l.SendFile(FileType::SendConfig,
                                reinterpret_cast<const std::uint8_t*>(text.data()),
                                static_cast<std::uint32_t>(text.size()), nullptr);
                 },
                 {{TransmissionType::File, sendConfigFile("{\"team\":1}")}},
                 ""},
        SendCase{"TransferWithoutPath",
                 [](auto& l) { l.SendFile(FileType::Transfer, kRaw, 3, nullptr); },
                 {},
                 errorLine("Path required for Transfer file type")},
        SendCase{"PixelBufferFile",
                 [](auto& l) { l.SendFile(FileType::SetPixelBuffer, kRaw, 3, nullptr); },
                 {},
                 errorLine("Use sendPixelBuffer() for SetPixelBuffer type")},
        SendCase{"UnknownFileType",
                 [](auto& l) { l.SendFile(static_cast<FileType>(7), kRaw, 3, "/a"); },
                 {},
                 errorLine("Unknown file type: 7")}),
    [](const auto& info) { return std::string(info.param.name); });

// The shape of a zone colour command: 7 message bytes, one 23-byte packet,
// one 25-byte frame handed over in a single write.
// Each frame is one write: a colour command 25 bytes ending in its 0x00. The
// first frame after each Init (a connection's first write) begins with one
// more 0x00, so a device holding the head of a frame cut short before sees
// that frame end there instead of joining it to this one.
TEST_F(ListenerTest, ColourCommandIsOneTwentyFiveByteWrite) {
    for (int connection = 0; connection < 2; ++connection) {
        // The second pass calls Init again, so the extra leading 0x00 must come back after every
        // Init, not just after the first one ever.
        SCOPED_TRACE("connection " + std::to_string(connection));
        writes.clear();
        if (connection > 0) {
            listener.Init();
        }
        listener.SendCommand({1, 2}, kBody, sizeof kBody);
        listener.SendCommand({1, 2}, kBody, sizeof kBody);
        ASSERT_EQ(writes.size(), 2u);
        EXPECT_EQ(writes[1].size(), 25u);
        EXPECT_EQ(writes[1].back(), 0x00);
        // The frame's only zero byte is its final one.
        EXPECT_EQ(std::count(writes[1].begin(), writes[1].end(), 0x00), 1);
        // Both commands are identical, so the first write must be one 0x00 followed by exactly the
        // second write.
        EXPECT_EQ(writes[0], cat(Bytes{0x00}, writes[1]));
    }
}

TEST_F(ListenerTest, LargeRepetitiveConfigIsCompressedAndSplitIntoPackets) {
    std::string text;
    // 60 repetitive entries come to 2330 bytes. They must go out as one compressed message that
    // decodes to the usual SendConfig layout, spread over more than one write.
    for (int i = 0; i < 60; ++i) {
        text += "{\"zone\":\"strip-" + std::to_string(i) + "\",\"length\":0000000000}";
    }
    listener.SendFile(FileType::SendConfig, reinterpret_cast<const std::uint8_t*>(text.data()),
                      static_cast<std::uint32_t>(text.size()), nullptr);
    const auto messages = sent();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].compressed);
    EXPECT_EQ(messages[0].payload, sendConfigFile(text));
    EXPECT_GT(writes.size(), 1u);
}

TEST_F(ListenerTest, UploadOverTheTransmissionLimitIsDropped) {
    // 5000 bytes is over the limit for one transmission. Nothing is written, and the refusal is
    // logged by the protocol layer, not the listener.
    const Bytes big(5000, 0x5A);
    listener.SendFile(FileType::SendConfig, big.data(), static_cast<std::uint32_t>(big.size()),
                      nullptr);
    EXPECT_TRUE(writes.empty());
    EXPECT_FALSE(log.lines().empty()) << "the protocol layer logs the refusal";
}

// A port whose writes fail (the device went away): each run of failed
// commands, raw commands and files logs one line, however long it lasts,
// and ends with the first send that goes out whole, of any of the three.
TEST_F(ListenerTest, FailedSendsLogOneLinePerRun) {
    bool failing = true;  // test thread only, like every send below
    // A reporting callback returns false to report a failed write. While failing is set, nothing
    // is recorded.
    listener.setReportingWriteCallback(
        [&](const std::uint8_t* data, std::size_t n, TransmissionPortListener::Deadline) {
            if (failing) {
                return false;
            }
            writes.emplace_back(data, data + n);
            return true;
        });
    const std::string text = "{\"team\":1}";
    // SendFile returns nothing, so its entry reports success exactly when writes are succeeding.
    const std::vector<std::function<bool()>> sends = {
        [&] {
            return listener.SendCommand({1, 2}, kBody, sizeof kBody);
        },
        [&] { return listener.SendRawCommand(kRaw, sizeof kRaw); },
        [&] {
            listener.SendFile(FileType::SendConfig,
                              reinterpret_cast<const std::uint8_t*>(text.data()),
                              static_cast<std::uint32_t>(text.size()), nullptr);
            return !failing;  // reports nothing
        }};
    const std::string line = errorLine(
        "Command not sent: write failed or refused. Further failed commands are not logged until "
        "one is sent");

    // Each run starts at a different kind of send and cycles through all three for 100 failures.
    // One line is logged per run, the same line for every kind. The run is then ended by one
    // successful send.
    for (std::size_t run = 0; run < sends.size(); ++run) {
        SCOPED_TRACE("run ended by send " + std::to_string(run));
        failing = true;
        for (int i = 0; i < 100; ++i) {
            EXPECT_FALSE(sends[(run + static_cast<std::size_t>(i)) % sends.size()]());
        }
        EXPECT_EQ(log.lines(), std::vector<std::string>(run + 1, line));
        failing = false;
        EXPECT_TRUE(sends[run]());
        EXPECT_EQ(log.lines().size(), run + 1) << "a send that went out logs nothing";
    }
    // Only the three successful sends reach the wire and decode, one message each.
    EXPECT_EQ(sent().size(), sends.size());
}

// A teardown clears the write callback: sends that find no stream fail in
// the framer, a whole run of them or after failed writes. Still one line for
// the run, of whichever failure came first (the framer's when it found no
// stream), until a send goes out whole.
enum class Failure { WriteFails, NoStream };

struct MixedRun {
    const char* name;
    Failure first;  // the run's first half
    Failure then;   // its second half
    // True when the expected line is the framer's complaint about a missing write callback rather
    // than the listener's line.
    bool framerLine;
};

void PrintTo(const MixedRun& c, std::ostream* os) {
    *os << c.name;
}

class FailedSendsOfEitherKind : public ListenerTest,
                                public ::testing::WithParamInterface<MixedRun> {};

INSTANTIATE_TEST_SUITE_P(Runs, FailedSendsOfEitherKind,
                         ::testing::Values(MixedRun{"NoStream", Failure::NoStream,
                                                    Failure::NoStream, true},
                                           MixedRun{"WriteFailsThenNoStream", Failure::WriteFails,
                                                    Failure::NoStream, false},
                                           MixedRun{"NoStreamThenWriteFails", Failure::NoStream,
                                                    Failure::WriteFails, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(FailedSendsOfEitherKind, LogOneLinePerRun) {
    const MixedRun& c = GetParam();
    bool failing = false;  // test thread only, like every send below
    const TransmissionPortListener::ReportingWriteCallback write =
        [&](const std::uint8_t* data, std::size_t n, TransmissionPortListener::Deadline) {
            if (failing) {
                return false;
            }
            writes.emplace_back(data, data + n);
            return true;
        };
    // A NoStream failure clears the callback with nullptr, as a teardown does; otherwise the
    // failing callback is installed.
    const auto wire = [&](Failure failure) {
        failing = true;
        listener.setReportingWriteCallback(failure == Failure::NoStream ? nullptr : write);
    };
    // Whichever failure comes first in a run decides which line is logged. A second failure of the
    // other kind adds nothing.
    const std::string line = c.framerLine
                                 ? kPrefix + "ERROR - PacketSerial: Write callback not set"
                                 : errorLine(
                                       "Command not sent: write failed or refused. Further failed "
                                       "commands are not logged until one is sent");

    // Two runs of 50 failed commands and then 50 failed raw commands each. The run ends when the
    // callback is restored and one command goes out.
    for (std::size_t run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        wire(c.first);
        for (int i = 0; i < 50; ++i) {
            EXPECT_FALSE(listener.SendCommand({1, 2}, kBody, sizeof kBody));
        }
        wire(c.then);
        for (int i = 0; i < 50; ++i) {
            EXPECT_FALSE(listener.SendRawCommand(kRaw, sizeof kRaw));
        }
        EXPECT_EQ(log.lines(), std::vector<std::string>(run, line));
        listener.setReportingWriteCallback(write);
        failing = false;
        EXPECT_TRUE(listener.SendCommand({1, 2}, kBody, sizeof kBody)) << "ends the run";
    }
    EXPECT_EQ(sent().size(), 2u);
}

// This listener never gets Init. Sends write nothing and ingress dispatches no event. Across all
// these calls, exactly one error line is expected.
TEST(ListenerBeforeInit, SendsWriteNothingAndRequestsFailAtOnce) {
    LogCapture log;
    RecordingHandler handler;
    TransmissionPortListener listener{handler};
    std::vector<Bytes> writes;
    listener.setWriteCallback(
        [&](const std::uint8_t* d, std::size_t n) { writes.emplace_back(d, d + n); });

    listener.SendCommand({1, 2}, kBody, sizeof kBody);
    listener.SendRawCommand(kRaw, sizeof kRaw);
    listener.SendFile(FileType::Transfer, kRaw, 3, nullptr);
    listener.SendFile(FileType::SendConfig, kRaw, 3, nullptr);
    const Bytes frames = peer::encodeTransmission(TransmissionType::Event, peer::eventPayload(2));
    listener.ingressBytes(frames.data(), frames.size());

    Request request;
    request.type = pelix::internal::Request::RequestType::Status;
    // Far longer a time-out than the bound: a request that waited it out
    // shows, however slow the machine.
    const auto start = std::chrono::steady_clock::now();
    // The request must give up at once without waiting out its time-out; the 10-second check
    // catches a wait.
    EXPECT_FALSE(listener.SendRequest(request, 30000).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

    EXPECT_TRUE(writes.empty());
    EXPECT_TRUE(handler.events.empty());
    EXPECT_EQ(log.lines(), std::vector<std::string>{errorLine("PelixTP is not initialized!")});
    // Expected to return false, as no response arrives for the request left behind.
    EXPECT_FALSE(listener.WaitForResponse(0)) << "the failed request left its entry behind";
}

}  // namespace
