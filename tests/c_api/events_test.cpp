/*
 * Tests the C event API from the device's bytes to what callers read back. Events a test peer
 * sends reach the handle once `flush` returns. The tests then compare the callback record, the
 * latest event and the stored list against one expected record. Other tests check argument and
 * connection checks, per-thread text lifetime, oldest-first batching under the device's 128-event
 * limit, and the value-to-text tables. The last group covers `pelix_snprintf_event`: how it cuts a
 * line to the buffer and what count it returns.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "pelix/pelix.h"
#include "support/PeerSerialTable.hpp"
#include "support/TestClock.hpp"

namespace {

using pelix::test::Bytes;
using pelix::test::HandleOnPeer;
using pelix::test::TestClock;

// A C event as compared in the tests: the record without its text pointer,
// and the text.
struct Seen {
    // A copy of the event with `extra_message` set to null, so comparisons never depend on where
    // the library keeps its text.
    pelix_event record{};
    // Empty optional when the event had no text pointer, which differs from a pointer to an empty
    // string.
    std::optional<std::string> text;
};

// Copies the text into an owned string so it stays valid even if the library later reuses the
// buffer the pointer names.
Seen seen(const pelix_event& event) {
    Seen out;
    out.record = event;
    out.record.extra_message = nullptr;
    if (event.extra_message != nullptr) {
        out.text = event.extra_message;
    }
    return out;
}

// Renders the type and every byte of `data.raw` as hex, so a mismatch shows exactly which byte
// differs. It compares the whole union, so any field a mapping leaves unset must be zero on both
// sides. `buf` holds " XX" plus its terminator.
std::string hex(const pelix_event& e) {
    std::string out = std::to_string(e.type) + ":";
    char buf[4];
    for (std::uint8_t b : e.data.raw) {
        std::snprintf(buf, sizeof buf, " %02X", b);
        out += buf;
    }
    return out;
}

// Target of `pelix_AddEventHandler` in the mapping test; the mutex guards `events` between
// `record` and `take`.
struct Collector {
    std::mutex mutex;
    std::vector<Seen> events;
    // Static so it converts to the C callback type; `user` is the Collector pointer passed at
    // registration.
    static void record(pelix_event* event, void* user) {
        auto* c = static_cast<Collector*>(user);
        std::lock_guard<std::mutex> lock(c->mutex);
        c->events.push_back(seen(*event));
    }
    // Returns everything recorded so far and leaves the list empty, so each call sees only new
    // events.
    std::vector<Seen> take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(events, {});
    }
};

// ---- One mapping, three ways out ----

struct MappingCase {
    const char* name;
    std::uint32_t type;
    Bytes header;  // header bytes 4..21
    std::string extra;
    std::function<void(pelix_event&)> expect;  // fills the expected data
};

// Lets gtest print a case by its name rather than dumping the struct's bytes.
void PrintTo(const MappingCase& c, std::ostream* os) {
    *os << c.name;
}

Bytes ascii(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Each case sends one event of `type` with these header bytes and text, and `expect` fills the
// data it should decode to. Bytes past a field's width are ignored, as with Disabled's trailing
// 9s. RegisteredEntity reads the id little-endian: 0x34, 0x12 give 0x1234 = 4660, and 0x77 is
// dropped. OTA, type 3 and BeginInitialization leave the data all zero whatever the header holds.
const MappingCase kMappings[] = {
    {"Disabled",
     PELIX_EVENT_DISABLED,
     {1, 9, 9},
     "",
     [](pelix_event& e) { e.data.disabled.cause = 1; }},
    {"Connected",
     PELIX_EVENT_CONNECTED,
     {3},
     "",
     [](pelix_event& e) { e.data.connection.connType = 3; }},
    {"Disconnected",
     PELIX_EVENT_DISCONNECTED,
     {0xFE},
     "",
     [](pelix_event& e) { e.data.connection.connType = 0xFE; }},
    {"ErrorWithoutTerminator", PELIX_EVENT_ERROR,
     pelix::test::cat({{5}, ascii("ABCDEFGHIJKLMNOPQ")}), "",
     [](pelix_event& e) {
         // All 17 bytes arrive with no terminator and are copied as they are.
         e.data.error.errorType = 5;
         std::memcpy(e.data.error.msg, "ABCDEFGHIJKLMNOPQ", 17);
     }},
    {"FatalErrorStopsAtNul",
     PELIX_EVENT_FATAL_ERROR,
     {2, 'b', 'a', 'd', 0, 'x', 'y'},
     "",
     [](pelix_event& e) {
         // Copying stops at the first NUL, so 'x' and 'y' never reach `msg`, which stays zero
         // after "bad".
         e.data.fatal.fatalType = 2;
         std::memcpy(e.data.fatal.msg, "bad", 3);
     }},
    {"RegisteredEntity",
     PELIX_EVENT_REGISTERED_ENTITY,
     {0x34, 0x12, 0x77},
     "",
     [](pelix_event& e) { e.data.registered.id = 4660; }},
    {"Custom",
     PELIX_EVENT_CUSTOM,
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
     "",
     [](pelix_event& e) {
         // A Custom event keeps all 18 header bytes raw, 1 through 18 in order.
         for (std::uint8_t i = 0; i < 18; ++i) {
             e.data.raw[i] = static_cast<std::uint8_t>(i + 1);
         }
     }},
    {"PinInterrupt",
     PELIX_EVENT_PIN_INTERRUPT,
     {200, 9},
     "",
     [](pelix_event& e) { e.data.pinInterrupt.pin = 200; }},
    {"HeartBeatWithText",
     PELIX_EVENT_HEARTBEAT,
     {0xFF, 1, 2, 3, 4},
     "all good",
     [](pelix_event& e) {
         // The first byte 0xFF is read as a signed status, giving -1; the next three bytes fill
         // enabled, usb and can.
         e.data.heartbeat.status = -1;
         e.data.heartbeat.enabled = 1;
         e.data.heartbeat.usb = 2;
         e.data.heartbeat.can = 3;
     }},
    {"OtaCarriesNoData", PELIX_EVENT_OTA, {1, 2, 3}, "v2", [](pelix_event&) {}},
    {"UnknownTypeCarriesNoData", 3, {9, 9}, "", [](pelix_event&) {}},
    {"BeginInitialization", PELIX_EVENT_BEGIN_INITIALIZATION, {5}, "", [](pelix_event&) {}},
};

class EventMapping : public ::testing::TestWithParam<MappingCase> {};

// Names each instantiated test after its case's `name` field.
INSTANTIATE_TEST_SUITE_P(Types, EventMapping, ::testing::ValuesIn(kMappings),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks that one event looks the same from all three ways out: the callback, the latest event and
// the stored list.
TEST_P(EventMapping, CallbackLatestAndListAgree) {
    const MappingCase& c = GetParam();
    HandleOnPeer link(pelix_CreateOrbline);
    ASSERT_EQ(link.connect(), PELIX_OK);
    Collector collector;
    ASSERT_EQ(pelix_AddEventHandler(&link.handle, Collector::record, &collector), PELIX_OK);
    link.peer.sendEvent(c.type, c.header, ascii(c.extra));
    // Delivers the queued event before any assertion reads from the handle.
    ASSERT_TRUE(link.peer.flush());

    // Zero-initialised, so any field the case does not set is expected to be zero.
    pelix_event expected{};
    expected.type = static_cast<std::int32_t>(c.type);
    c.expect(expected);
    // An empty `extra` means no text was sent, so every way out must give a null `extra_message`.
    const std::optional<std::string> text =
        c.extra.empty() ? std::nullopt : std::optional<std::string>(c.extra);

    const std::vector<Seen> pushed = collector.take();
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(hex(pushed[0].record), hex(expected)) << "callback";
    EXPECT_EQ(pushed[0].text, text);

    pelix_event latest;
    ASSERT_EQ(pelix_GetLatestEvent(&link.handle, &latest), PELIX_OK);
    EXPECT_EQ(hex(latest), hex(expected)) << "latest";
    EXPECT_EQ(seen(latest).text, text);

    // Room for two, so a stray second stored event would show up as a count of 2.
    pelix_event listed[2];
    int count = 0;
    ASSERT_EQ(pelix_GetEvents(&link.handle, listed, 2, &count), PELIX_OK);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(hex(listed[0]), hex(expected)) << "list";
    EXPECT_EQ(seen(listed[0]).text, text);
}

// ---- The latest event ----

TEST(LatestEvent, ChecksArgumentsThenConnectionThenPresence) {
    // Controls the time the library sees, so the test can age the connection without sleeping.
    TestClock clock;
    HandleOnPeer link(pelix_CreateGlowmast);
    pelix_event event;
    // A null output is refused before the connection is even checked.
    EXPECT_EQ(pelix_GetLatestEvent(&link.handle, nullptr), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pelix_GetLatestEvent(&link.handle, &event), PELIX_ERR_NOT_CONNECTED);

    ASSERT_EQ(link.connect(), PELIX_OK);
    // Connected but with nothing received yet, the call answers timeout rather than not-connected.
    EXPECT_EQ(pelix_GetLatestEvent(&link.handle, &event), PELIX_ERR_TIMEOUT) << "none yet";

    link.peer.sendEvent(PELIX_EVENT_ENABLED);
    ASSERT_TRUE(link.peer.flush());
    EXPECT_EQ(pelix_GetLatestEvent(&link.handle, &event), PELIX_OK);
    EXPECT_EQ(event.type, PELIX_EVENT_ENABLED);

    // Moving time past the connection's window makes the device count as disconnected, even though
    // an event is still stored.
    clock.advance(5001);
    EXPECT_EQ(pelix_GetLatestEvent(&link.handle, &event), PELIX_ERR_NOT_CONNECTED)
        << "a stored event is not handed out once the device no longer counts as connected";
}

// Checks that the text pointer from `pelix_GetLatestEvent` belongs to the calling thread. A call
// on another thread with newer text leaves this thread's text intact.
TEST(LatestEvent, TextStaysUntilTheThreadsNextCall) {
    HandleOnPeer link(pelix_CreateOrbline);
    ASSERT_EQ(link.connect(), PELIX_OK);
    link.peer.sendEvent(PELIX_EVENT_CUSTOM, {}, ascii("first"));
    ASSERT_TRUE(link.peer.flush());
    pelix_event mine;
    ASSERT_EQ(pelix_GetLatestEvent(&link.handle, &mine), PELIX_OK);

    link.peer.sendEvent(PELIX_EVENT_CUSTOM, {}, ascii("second"));
    ASSERT_TRUE(link.peer.flush());
    std::string other;
    // Runs the second call on its own thread and joins it before checking either text.
    std::thread([&] {
        pelix_event theirs;
        ASSERT_EQ(pelix_GetLatestEvent(&link.handle, &theirs), PELIX_OK);
        other = theirs.extra_message;
    }).join();
    EXPECT_EQ(other, "second");
    EXPECT_STREQ(mine.extra_message, "first") << "another thread's call leaves this one's text";
}

// ---- The stored list ----

TEST(EventList, RefusesBadArgumentsAndDrainsNothing) {
    HandleOnPeer link(pelix_CreateOrbline);
    ASSERT_EQ(link.connect(), PELIX_OK);
    link.peer.sendEvent(PELIX_EVENT_ENABLED);
    ASSERT_TRUE(link.peer.flush());
    // Each refused call below must leave `count` at -1 and take nothing from the stored list.
    pelix_event events[4];
    int count = -1;
    EXPECT_EQ(pelix_GetEvents(&link.handle, events, 0, &count), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pelix_GetEvents(&link.handle, events, -1, &count), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pelix_GetEvents(&link.handle, nullptr, 4, &count), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pelix_GetEvents(&link.handle, events, 4, nullptr), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(count, -1);
    // The event sent before the refused calls is still stored, so a valid call returns it.
    ASSERT_EQ(pelix_GetEvents(&link.handle, events, 4, &count), PELIX_OK);
    EXPECT_EQ(count, 1) << "the refused calls took nothing";
}

// A never-connected handle gives an empty list with OK, unlike the latest event, which answers
// not-connected.
TEST(EventList, EmptyEvenWhenNotConnected) {
    orb_base_t handle{};
    ASSERT_EQ(pelix_CreateGlowmast(&handle), PELIX_OK);
    pelix_event events[1];
    int count = -1;
    EXPECT_EQ(pelix_GetEvents(&handle, events, 1, &count), PELIX_OK);
    EXPECT_EQ(count, 0);
    pelix_DestroyGlowmast(&handle);
}

// One batching scenario: `sent` events are read `max` at a time.
struct BatchCase {
    const char* name;
    int sent;
    int max;
    // For example, 10 sent by 4 gives 4, 4, 2.
    std::vector<int> batches;  // the counts of the calls until one finds nothing
    int firstId;               // the id of the oldest event kept
};

void PrintTo(const BatchCase& c, std::ostream* os) {
    *os << c.name;
}

class EventBatches : public ::testing::TestWithParam<BatchCase> {};

// In OverTheLimitByFifty, 130 events are sent but only 128 are kept, so ids 1 and 2 are dropped
// and reading starts at 3. The batches are 50 + 50 + 28 = 128.
INSTANTIATE_TEST_SUITE_P(Sizes, EventBatches,
                         ::testing::Values(BatchCase{"TenByFour", 10, 4, {4, 4, 2}, 1},
                                           BatchCase{
                                               "OverTheLimitByFifty", 130, 50, {50, 50, 28}, 3},
                                           BatchCase{"AllAtOnce", 5, 128, {5}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The oldest come first and nothing is lost across calls: only the device's
// own limit of 128 stored events drops any.
TEST_P(EventBatches, OldestFirstAndTheRestStayStored) {
    const BatchCase& c = GetParam();
    HandleOnPeer link(pelix_CreateOrbline);
    ASSERT_EQ(link.connect(), PELIX_OK);
    for (int i = 1; i <= c.sent; ++i) {
        // The id goes out as two little-endian bytes; for example, 300 is sent as 0x2C, 0x01.
        link.peer.sendEvent(PELIX_EVENT_REGISTERED_ENTITY, {static_cast<std::uint8_t>(i & 0xFF),
                                                            static_cast<std::uint8_t>(i >> 8)});
    }
    ASSERT_TRUE(link.peer.flush());

    // One slot more than `max`, so the slot after the last written event can act as a sentinel
    // even when a full batch comes back.
    std::vector<pelix_event> events(static_cast<std::size_t>(c.max) + 1);
    int next = c.firstId;
    for (int expected : c.batches) {
        for (auto& e : events) {
            e.type = -7;  // untouched past the count
        }
        int count = -1;
        ASSERT_EQ(pelix_GetEvents(&link.handle, events.data(), c.max, &count), PELIX_OK);
        ASSERT_EQ(count, expected);
        for (int i = 0; i < count; ++i) {
            // Ids must rise by one across calls, which shows the order is oldest first and no
            // event is skipped between batches.
            EXPECT_EQ(events[static_cast<std::size_t>(i)].data.registered.id,
                      static_cast<std::uint32_t>(next++));
        }
        // The slot at index `count` keeps its marker, so the call wrote no more than it reported.
        EXPECT_EQ(events[static_cast<std::size_t>(count)].type, -7);
    }
    int count = -1;
    ASSERT_EQ(pelix_GetEvents(&link.handle, events.data(), c.max, &count), PELIX_OK);
    EXPECT_EQ(count, 0);
    // `next` having passed the last sent id shows the newest event was among those returned.
    EXPECT_EQ(next, c.sent + 1);
}

// Checks that texts from `pelix_GetEvents` stay with the calling thread. The main thread takes a0
// and a1, the other thread takes a2 and a3, and the main thread's pointers still read a0 and a1.
TEST(EventList, TextsBelongToTheCallingThread) {
    HandleOnPeer link(pelix_CreateGlowmast);
    ASSERT_EQ(link.connect(), PELIX_OK);
    for (const char* text : {"a0", "a1", "a2", "a3", "a4"}) {
        link.peer.sendEvent(PELIX_EVENT_CUSTOM, {}, ascii(text));
    }
    link.peer.sendEvent(PELIX_EVENT_ENABLED);
    ASSERT_TRUE(link.peer.flush());

    pelix_event mine[2];
    int count = 0;
    ASSERT_EQ(pelix_GetEvents(&link.handle, mine, 2, &count), PELIX_OK);
    ASSERT_EQ(count, 2);
    std::vector<std::string> theirs;
    std::thread([&] {
        pelix_event events[2];
        int n = 0;
        ASSERT_EQ(pelix_GetEvents(&link.handle, events, 2, &n), PELIX_OK);
        for (int i = 0; i < n; ++i) {
            theirs.emplace_back(events[i].extra_message);
        }
    }).join();
    EXPECT_EQ(theirs, (std::vector<std::string>{"a2", "a3"}));
    EXPECT_STREQ(mine[0].extra_message, "a0");
    EXPECT_STREQ(mine[1].extra_message, "a1");

    // The next call on this thread returns a4 and then the Enabled event, which carries no text.
    ASSERT_EQ(pelix_GetEvents(&link.handle, mine, 2, &count), PELIX_OK);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(mine[0].extra_message, "a4");
    EXPECT_EQ(mine[1].extra_message, nullptr) << "an event without text";
}

// ---- Value texts ----

struct TextCase {
    const char* (*function)(int);
    int value;
    const char* text;
};

// Values outside each table give "Unknown". Event types are single bits, so 3 and 8192 have no
// name, while 0 is BeginInitialization.
TEST(ValueTexts, Tables) {
    const TextCase cases[] = {
        {pelix_EventTypeToString, 0, "BeginInitialization"},
        {pelix_EventTypeToString, 1, "FinishInitialization"},
        {pelix_EventTypeToString, 2, "Enabled"},
        {pelix_EventTypeToString, 3, "Unknown"},
        {pelix_EventTypeToString, 4, "Disabled"},
        {pelix_EventTypeToString, 8, "Connected"},
        {pelix_EventTypeToString, 16, "Disconnected"},
        {pelix_EventTypeToString, 32, "Error"},
        {pelix_EventTypeToString, 64, "FatalError"},
        {pelix_EventTypeToString, 128, "RegisteredEntity"},
        {pelix_EventTypeToString, 256, "Custom"},
        {pelix_EventTypeToString, 512, "PinInterrupt"},
        {pelix_EventTypeToString, 1024, "HeartBeat"},
        {pelix_EventTypeToString, 2048, "OTA"},
        {pelix_EventTypeToString, 4096, "Module"},
        {pelix_EventTypeToString, 8192, "Unknown"},
        {pelix_StatusToString, -1, "Unknown"},
        {pelix_StatusToString, 0, "Booting"},
        {pelix_StatusToString, 1, "Active"},
        {pelix_StatusToString, 2, "Error"},
        {pelix_StatusToString, 3, "Fatal"},
        {pelix_StatusToString, 4, "Unknown"},
        {pelix_DisabledCauseToString, 0, "NoHeartbeat"},
        {pelix_DisabledCauseToString, 1, "Manual"},
        {pelix_DisabledCauseToString, 2, "EStop"},
        {pelix_DisabledCauseToString, 3, "Restart"},
        {pelix_DisabledCauseToString, 4, "Unknown"},
        {pelix_DisabledCauseToString, -1, "Unknown"},
        {pelix_ConnectionTypeToString, 0, "USB"},
        {pelix_ConnectionTypeToString, 1, "WebUSB"},
        {pelix_ConnectionTypeToString, 2, "I2C"},
        {pelix_ConnectionTypeToString, 3, "CAN"},
        {pelix_ConnectionTypeToString, 4, "UART"},
        {pelix_ConnectionTypeToString, 5, "Unknown"},
        {pelix_ErrorTypeToString, 0, "FileNotFound"},
        {pelix_ErrorTypeToString, 1, "InvalidFile"},
        {pelix_ErrorTypeToString, 2, "EntityNotFound"},
        {pelix_ErrorTypeToString, 3, "DeviceMalfunction"},
        {pelix_ErrorTypeToString, 4, "QueueFull"},
        {pelix_ErrorTypeToString, 5, "LedStrip"},
        {pelix_ErrorTypeToString, 6, "LedMatrix"},
        {pelix_ErrorTypeToString, 7, "InvalidAnimationSequence"},
        {pelix_ErrorTypeToString, 8, "InvalidChannel"},
        {pelix_ErrorTypeToString, 9, "DuplicateID"},
        {pelix_ErrorTypeToString, 10, "InvalidConfigUpload"},
        {pelix_ErrorTypeToString, 11, "ModuleError"},
        {pelix_ErrorTypeToString, 12, "Unknown"},
        {pelix_ErrorTypeToString, -1, "Unknown"},
        {pelix_FatalErrorTypeToString, 0, "InitError"},
        {pelix_FatalErrorTypeToString, 1, "BadConfig"},
        {pelix_FatalErrorTypeToString, 2, "StartTask"},
        {pelix_FatalErrorTypeToString, 3, "CreateQueue"},
        {pelix_FatalErrorTypeToString, 4, "Unknown"},
    };
    for (const TextCase& c : cases) {
        // Prints the value alongside a failure, since the table holds several functions.
        EXPECT_STREQ(c.function(c.value), c.text) << "value " << c.value;
    }
}

// ---- One line per event ----

struct LineCase {
    // `size` is the buffer size passed to the formatter, and `result` the count it must return.
    const char* name;
    std::function<void(pelix_event&)> fill;
    std::size_t size;
    std::string line;  // what the buffer holds
    int result;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

// A named null pointer, so the cases read as "no text".
const char* const kNoText = nullptr;

// Builds a Disabled event with cause 1 (Manual) and the given text pointer.
pelix_event disabledManual(const char* extra) {
    pelix_event e{};
    e.type = PELIX_EVENT_DISABLED;
    e.data.disabled.cause = 1;
    e.extra_message = extra;
    return e;
}

// Matches the Error case that fills the whole `msg` field with 'x'.
const std::string k32x(32, 'x');

// The whole line counts 28 chars: "Event: " is 7, "Disabled" adds 8, and " cause=Manual" adds 13.
// When the buffer cuts a piece, the result counts up to that piece's end and no further. With size
// 8 the result is 15, the end of the type name. With size 20 it is 28, and the " extra=\"zz\""
// piece is never counted. With size 30 and "hello" it is 28 + 14 = 42.
const LineCase kLines[] = {
    {"Disabled", [](pelix_event& e) { e = disabledManual(kNoText); }, 64,
     "Event: Disabled cause=Manual", 28},
    {"CutInTheTypeName", [](pelix_event& e) { e = disabledManual(kNoText); }, 8, "Event: ", 15},
    {"CutInThePieceSkipsTheText", [](pelix_event& e) { e = disabledManual("zz"); }, 20,
     "Event: Disabled cau", 28},
    {"CutInTheText", [](pelix_event& e) { e = disabledManual("hello"); }, 30,
     "Event: Disabled cause=Manual ", 42},
    {"CustomHasNoPiece",
     [](pelix_event& e) {
         e.type = PELIX_EVENT_CUSTOM;
         // Custom prints none of its raw bytes, so 'Q' does not appear.
         e.data.raw[0] = 'Q';
     },
     64, "Event: Custom", 13},
    {"CustomWithText",
     [](pelix_event& e) {
         e.type = PELIX_EVENT_CUSTOM;
         e.extra_message = "hi";
     },
     64, "Event: Custom extra=\"hi\"", 24},
    {"UnknownType", [](pelix_event& e) { e.type = 3; }, 64, "Event: Unknown", 14},
    {"Connected",
     [](pelix_event& e) {
         e.type = PELIX_EVENT_CONNECTED;
         e.data.connection.connType = 4;
     },
     64, "Event: Connected connType=UART", 30},
    {"ErrorMessageReadWithinItsField",
     [](pelix_event& e) {
         e.type = PELIX_EVENT_ERROR;
         e.data.error.errorType = 2;
         std::memset(e.data.error.msg, 'x', sizeof e.data.error.msg);  // no NUL
     },
     128, "Event: Error errorType=EntityNotFound msg=" + k32x, 42 + 32},
    {"FatalError",
     [](pelix_event& e) {
         e.type = PELIX_EVENT_FATAL_ERROR;
         e.data.fatal.fatalType = 1;
         std::strcpy(e.data.fatal.msg, "boom");
     },
     64, "Event: FatalError fatalType=BadConfig msg=boom", 46},
    {"RegisteredEntity",
     [](pelix_event& e) {
         e.type = PELIX_EVENT_REGISTERED_ENTITY;
         e.data.registered.id = 4660;
     },
     64, "Event: RegisteredEntity id=4660", 31},
    {"PinInterrupt",
     [](pelix_event& e) {
         e.type = PELIX_EVENT_PIN_INTERRUPT;
         e.data.pinInterrupt.pin = 200;
     },
     64, "Event: PinInterrupt pin=200", 27},
    {"HeartBeatWithoutStatus",
     [](pelix_event& e) {
         e.type = PELIX_EVENT_HEARTBEAT;
         // A status of -1 prints as Unknown, and `usb` prints its zero-initialised 0.
         e.data.heartbeat.status = -1;
         e.data.heartbeat.enabled = 1;
         e.data.heartbeat.can = 255;
     },
     64, "Event: HeartBeat status=Unknown enabled=1 usb=0 can=255", 55},
};

class EventLine : public ::testing::TestWithParam<LineCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, EventLine, ::testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs each formatter case and checks the count, the text and that nothing lands past the size.
TEST_P(EventLine, TextAndCount) {
    const LineCase& c = GetParam();
    pelix_event event{};
    c.fill(event);
    // One spare byte past `size`, filled with '#', shows whether the formatter writes beyond the
    // size it was given.
    std::vector<char> buffer(c.size + 1, '#');
    EXPECT_EQ(pelix_snprintf_event(buffer.data(), c.size, &event), c.result);
    EXPECT_EQ(std::string(buffer.data()), c.line);
    EXPECT_EQ(buffer[c.size], '#') << "nothing written past the size";
}

// A null buffer, a size of 0 or a null event each make the formatter answer -1.
TEST(EventLineArguments, MissingOnesAnswerMinusOne) {
    pelix_event event = disabledManual(kNoText);
    char buffer[8];
    EXPECT_EQ(pelix_snprintf_event(nullptr, sizeof buffer, &event), -1);
    EXPECT_EQ(pelix_snprintf_event(buffer, 0, &event), -1);
    EXPECT_EQ(pelix_snprintf_event(buffer, sizeof buffer, nullptr), -1);
}

}  // namespace
