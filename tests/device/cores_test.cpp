/*
 * Drives the Orbline and Glowmast device cores through a scripted peer and checks what reaches the
 * wire and what comes back. Most tests use a fixture that connects in SetUp and reads the peer's
 * traffic through CoreOnPeer, which clears what it has read, so each test sees only the traffic it
 * caused. Parameterised tables pin the command payload of each operation and how much of an LED
 * record each type sends. They also pin the size limits of direct buffers and configuration
 * uploads, and how raw device events become both the C and C++ event forms. Further tests cover
 * event draining, disconnect order, configuration requests and which files a configuration load
 * will read.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CoreOnPeer.hpp"
#include "device/GlowmastCore.hpp"
#include "device/OrblineCore.hpp"
#include "foundation/IDCreator.hpp"
#include "support/Bytes.hpp"
#include "support/CommandBytes.hpp"
#include "support/LogCapture.hpp"

namespace {

using pelix::internal::BaseModuleDevice;
using pelix::internal::BaseOrblineCore;
using pelix::internal::BasePelixDevice;
using pelix::internal::GlowmastCore;
using pelix::internal::IDCreator;
using pelix::internal::OrblineCore;
using pelix::test::Bytes;
using pelix::test::cat;
using pelix::test::CoreOnPeer;
using pelix::test::fromHex;
using pelix::test::HostMessage;
using pelix::test::idOf;
using pelix::test::le16;
using pelix::test::LogCapture;
using pelix::test::toHex;
using pelix::test::TransmissionType;
namespace LED = pelix::internal::Command::LED;

// The size-limit tests count exact log lines built from this prefix, so any change to the message
// text fails them.
const std::string kCoreError = "[  Pelix   ] ERROR - BaseOrblineCore: ";

// ---- Both models ----

template <typename Core>
class BothModels : public ::testing::Test {};
using Models = ::testing::Types<OrblineCore, GlowmastCore>;
TYPED_TEST_SUITE(BothModels, Models);

TYPED_TEST(BothModels, ColourReachesTheWireAndDestructionClosesTheStream) {
    // Connects by hand instead of through CoreOnPeer, so the core can be destroyed while the peer
    // lives on to count the close.
    pelix::test::TestPeer peer;
    auto core = std::make_unique<TypeParam>();
    ASSERT_TRUE(static_cast<BasePelixDevice&>(*core).Connect(peer.newStream().release()));
    ASSERT_TRUE(peer.flush());
    peer.clearReceived();

    core->GetLEDCommander().SetColor("zone1", LED::AnimationColor{1, 2, 3});
    ASSERT_TRUE(peer.flush());
    const auto messages = peer.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, TransmissionType::Command);
    // Only the colour body travels: 01, type 02, id 4F 24 and the colour, seven bytes instead of
    // the whole record.
    EXPECT_EQ(toHex(messages[0].payload), "01 02 4F 24 01 02 03 ");

    // Resetting while the peer is still alive is what lets closeCount see the destructor's
    // disconnect.
    core.reset();
    EXPECT_EQ(peer.closeCount(), 1) << "the core's destructor disconnects";
}

TYPED_TEST(BothModels, BasePointers) {
    TypeParam core;
    const TypeParam& constCore = core;
    EXPECT_EQ(core.GetBasePtr(), nullptr) << "a bare core is no C handle";
    EXPECT_EQ(constCore.GetBasePtr(), nullptr);
    BasePelixDevice* device = &core;
    BaseModuleDevice& modules = core;
    // The module base pointer is the core's own BasePelixDevice subobject, through both the
    // non-const and the const overload.
    EXPECT_EQ(modules.GetModuleBasePtr(), device);
    EXPECT_EQ(static_cast<const BaseModuleDevice&>(modules).GetModuleBasePtr(), device);
}

// ---- Commands on the wire ----

class CoreTest : public ::testing::Test {
  protected:
    // A failed connect is a fatal failure in SetUp, so the test body never runs. A successful one
    // has already cleared the handshake traffic.
    void SetUp() override { ASSERT_TRUE(link.connect()); }
    OrblineCore& core() { return link.core; }
    CoreOnPeer<OrblineCore> link;
};

struct WireCase {
    const char* name;
    std::function<void(OrblineCore&)> action;
    Bytes expected;
};

class CommandOnTheWire : public CoreTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(CommandOnTheWire, Bytes) {
    GetParam().action(core());
    const auto commands = link.sentCommands();
    ASSERT_EQ(commands.size(), 1u);
    // Comparing hex strings gives a readable diff when a payload differs.
    EXPECT_EQ(toHex(commands[0]), toHex(GetParam().expected));
}

// The id of "zone1" is 0x244F, sent low byte first.
const Bytes kZone1 = fromHex("4F 24");

// Restart delays go out little-endian and clamp at FF FF: 70000 is capped, not wrapped to 70 11 as
// commander delays are.
INSTANTIATE_TEST_SUITE_P(
    Operations, CommandOnTheWire,
    ::testing::Values(
        WireCase{"CoreSetColor",
                 [](OrblineCore& c) {
                     c.SetColor("zone1", {1, 2, 3});
                 },
                 cat({fromHex("01 02"), kZone1, fromHex("01 02 03")})},
        WireCase{"CoreSetGroupColor",
                 [](OrblineCore& c) {
                     c.SetGroupColor("front", {9, 8, 7});
                 },
                 cat({fromHex("01 03"), idOf("front"), fromHex("09 08 07")})},
        WireCase{"CoreSequence", [](OrblineCore& c) { c.SetAnimationSequence("zone1", "intro"); },
                 cat({fromHex("01 04"), kZone1, idOf("intro")})},
        WireCase{"CoreGroupSequence",
                 [](OrblineCore& c) { c.SetGroupAnimationSequence("front", "intro"); },
                 cat({fromHex("01 05"), idOf("front"), idOf("intro")})},
        WireCase{"MatrixText",
                 [](OrblineCore& c) {
                     c.GetMatrixCommander().SetText("zone1", "hi", {1, 2, 3},
                                                    LED::MatrixTextScrollDirection{2},
                                                    std::chrono::milliseconds(250), true);
                 },
                 [] {
                     // Zone id, oneShot 01, colour, direction 02, then the two text bytes. Padding
                     // to 2 + 5 + 24 = 31 bytes fills the rest of the 24-byte text field.
                     Bytes body = cat({kZone1, fromHex("01 01 02 03 02"), fromHex("68 69")});
                     body.resize(2 + 5 + 24, 0);  // the rest of the text field
                     body.push_back(2);           // text length
                     // After length 2 come the delay FA 00 (250 ms) and seven zero bytes for
                     // background, font, align, flags and yOffset. That is 43 bytes in all, as the
                     // type-8 record case expects.
                     return cat({fromHex("01 08"), body, fromHex("FA 00 00 00 00 00 00 00 00")});
                 }()},
        WireCase{"Restart1000", [](OrblineCore& c) { c.RestartDevice(1000); },
                 fromHex("00 02 E8 03")},
        WireCase{"RestartCapped", [](OrblineCore& c) { c.RestartDevice(70000); },
                 fromHex("00 02 FF FF")},
        WireCase{"Raw",
                 [](OrblineCore& c) {
                     // The zero byte in the middle must pass through unchanged, so the raw send
                     // goes by the given length and not by a terminator.
                     const std::uint8_t raw[] = {0xDE, 0x00, 0xAD};
                     c.SendRawCommand(raw, sizeof raw);
                 },
                 fromHex("DE 00 AD")}),
    [](const auto& info) { return std::string(info.param.name); });

// A record of the given type whose other bytes are 0xA1, 0xA2, ...
LED::LEDCommand patternRecord(std::uint8_t type) {
    // Each body byte is different, so a payload taken from the wrong offset or with the wrong
    // length cannot match by chance.
    LED::LEDCommand record;
    record.type = type;
    for (std::size_t i = 0; i < sizeof record.body; ++i) {
        record.body[i] = static_cast<std::uint8_t>(0xA1 + i);
    }
    return record;
}

struct RecordCase {
    std::uint8_t type;
    std::uint32_t length;
    std::size_t messageSize;  // 0: nothing is sent
};

class LEDRecord : public CoreTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(LEDRecord, SendsTheBodyItsTypeNeeds) {
    const auto& c = GetParam();
    const LED::LEDCommand record = patternRecord(c.type);
    core().SendLEDCommand(&record, c.length);

    const auto commands = link.sentCommands();
    if (c.messageSize == 0) {
        EXPECT_TRUE(commands.empty()) << toHex(commands.empty() ? Bytes{} : commands[0]);
        return;
    }
    ASSERT_EQ(commands.size(), 1u);
    const Bytes& message = commands[0];
    ASSERT_EQ(message.size(), c.messageSize);
    EXPECT_EQ(message[0], 1) << "LED command";
    EXPECT_EQ(message[1], c.type);
    // Known types send from record byte 1, others the buffer from byte 0.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
    // For types up to 10 the type byte is already message[1], so the body starts at record byte 1.
    // For other types the whole buffer, type byte included, follows the header, so type 11 with
    // length 42 gives 2 + 42 = 44 bytes.
    const std::size_t from = c.type <= 10 ? 1 : 0;
    EXPECT_EQ(Bytes(message.begin() + 2, message.end()),
              Bytes(bytes + from, bytes + from + message.size() - 2));
}

// Known types send a fixed body. Type 2 sends five bytes, so its buffer needs 6 (type plus body):
// length 5 sends nothing and length 6 sends 7. Type 8 needs 42, so 41 sends nothing. Unknown types
// send the length they are given, so Type11Length3 gives 5.
INSTANTIATE_TEST_SUITE_P(
    Types, LEDRecord,
    ::testing::Values(RecordCase{0, 42, 12}, RecordCase{1, 42, 12}, RecordCase{2, 42, 7},
                      RecordCase{3, 42, 7}, RecordCase{4, 42, 6}, RecordCase{5, 42, 6},
                      RecordCase{6, 42, 10}, RecordCase{7, 42, 10}, RecordCase{8, 42, 43},
                      RecordCase{9, 42, 43}, RecordCase{10, 42, 7}, RecordCase{11, 42, 44},
                      RecordCase{0xFF, 42, 44}, RecordCase{11, 3, 5},
                      // A buffer shorter than its type's body sends nothing.
                      RecordCase{2, 5, 0}, RecordCase{2, 6, 7}, RecordCase{8, 41, 0},
                      RecordCase{0, 1, 0}, RecordCase{2, 0, 0}),
    [](const auto& info) {
        return "Type" + std::to_string(info.param.type) + "Length" +
               std::to_string(info.param.length);
    });

TEST_F(CoreTest, NullRecordSendsNothing) {
    core().SendLEDCommand(nullptr, 42);
    EXPECT_TRUE(link.sent().empty());
}

// ---- Direct buffers ----

struct DirectCase {
    const char* name;
    bool nullData;
    std::size_t count;
    // 0 when the frame is sent, 1 when it is refused.
    int result;
    // Whether the size error line must appear exactly once.
    bool logs;
};

class DirectBuffer : public CoreTest, public ::testing::WithParamInterface<DirectCase> {};

TEST_P(DirectBuffer, ResultAndMessage) {
    const auto& c = GetParam();
    // 70000 bytes covers every case's count, including counts past 16 bits. The pattern i*7+1
    // makes any shifted or truncated copy fail to match.
    Bytes frame(70000);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    LogCapture log;
    // Goes out as 02 01, low byte first.
    const std::uint16_t zone = 0x0102;
    EXPECT_EQ(core().SendDirectBuffer(zone, c.nullData ? nullptr : frame.data(), c.count, true),
              c.result);

    const auto commands = link.sentCommands();
    if (c.result != 0) {
        EXPECT_TRUE(commands.empty());
    } else {
        ASSERT_EQ(commands.size(), 1u);
        // LED command 01, type 0A, zone, the count as 16-bit little-endian, then 80 because delta
        // is true here.
        const Bytes expected =
            cat({fromHex("01 0A 02 01"),
                 le16(static_cast<std::uint16_t>(c.count)),
                 {0x80},
                 Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(c.count))});
        EXPECT_EQ(commands[0], expected);
    }
    const std::string line = kCoreError + "SendDirectBuffer: a frame of " +
                             std::to_string(c.count) +
                             " bytes does not fit one transmission (at most 4077)";
    EXPECT_EQ(log.count(line), c.logs ? 1u : 0u);
}

// 4077 is the largest frame accepted. 65536 is refused and logged with its full count, not wrapped
// to 0 in the 16-bit count field. Null data and an empty frame are refused with no log line.
INSTANTIATE_TEST_SUITE_P(Sizes, DirectBuffer,
                         ::testing::Values(DirectCase{"Null", true, 3, 1, false},
                                           DirectCase{"Empty", false, 0, 1, false},
                                           DirectCase{"Three", false, 3, 0, false},
                                           DirectCase{"LargestThatFits", false, 4077, 0, false},
                                           DirectCase{"OneTooMany", false, 4078, 1, true},
                                           DirectCase{"Max16Bit", false, 65535, 1, true},
                                           DirectCase{"Over16Bit", false, 65536, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoreTest, DirectBufferByNameUsesTheNamesIdAndTheDeltaFlag) {
    const std::uint8_t frame[] = {0xAA, 0xBB, 0xCC};
    // The name overload hashes "zone1" to 4F 24 and sends delta false as 00. The null-data call
    // returns 1 and adds nothing, so exactly one command is expected.
    EXPECT_EQ(core().SendDirectBuffer("zone1", frame, sizeof frame, false), 0);
    EXPECT_EQ(core().SendDirectBuffer(std::string_view("zone1"), nullptr, 3, false), 1);
    EXPECT_EQ(link.sentCommands(),
              (std::vector<Bytes>{cat({fromHex("01 0A"), kZone1, fromHex("03 00 00 AA BB CC")})}));
}

// ---- Events ----

struct EventCase {
    const char* name;
    std::uint32_t type;
    Bytes data;      // header bytes 4.. as sent
    Bytes extra;     // the event's text
    Bytes expected;  // the leading bytes of the 36 data bytes; the rest are 0
    const char* text;
};

Bytes padded36(Bytes prefix) {
    prefix.resize(36, 0);
    return prefix;
}

Bytes textBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

class EventConversion : public CoreTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(EventConversion, CppAndCForms) {
    const auto& c = GetParam();
    link.peer.sendEvent(c.type, c.data, c.extra);
    link.deliver();

    pelix_event cEvent;
    // Filling with 0xCD shows that the conversion writes every data byte: bytes past the expected
    // prefix must read 0, not the fill.
    std::memset(&cEvent, 0xCD, sizeof cEvent);
    ASSERT_EQ(core().GetLatestEvent(cEvent), 0);
    EXPECT_EQ(cEvent.type, static_cast<std::int32_t>(c.type));
    EXPECT_EQ(toHex(Bytes(cEvent.data.raw, cEvent.data.raw + 36)), toHex(padded36(c.expected)));
    if (c.text == nullptr) {
        EXPECT_EQ(cEvent.extra_message, nullptr);
    } else {
        ASSERT_NE(cEvent.extra_message, nullptr);
        EXPECT_STREQ(cEvent.extra_message, c.text);
    }
    // The C form's text is freed here with std::free, which does nothing for the null cases.
    std::free(const_cast<char*>(cEvent.extra_message));

    // GetLatestEvent above did not use up the event: GetEvents still returns it.
    const auto events = core().GetEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].getType(), static_cast<int>(c.type));
    EXPECT_EQ(toHex(Bytes(events[0].getData(), events[0].getData() + 36)),
              toHex(padded36(c.expected)));
    if (c.text == nullptr) {
        EXPECT_EQ(events[0].getExtraMessage(), nullptr);
    } else {
        EXPECT_STREQ(events[0].getExtraMessage(), c.text);
    }
}

// The first data byte of the status events widens to four bytes. 0xFF becomes FF 00 00 00 for a
// disconnect but FF FF FF FF for a heartbeat, whose next three bytes follow. Error texts stop at
// the first NUL, registered entities keep two bytes, pin interrupts keep one, and custom events
// are copied whole. Enabled and unknown types carry no data.
INSTANTIATE_TEST_SUITE_P(
    Types, EventConversion,
    ::testing::Values(
        EventCase{"Disabled", 4, {3, 0xAA, 0xBB}, {}, {3, 0, 0, 0}, nullptr},
        EventCase{"Connected", 8, {4, 0x77}, {}, {4, 0, 0, 0}, nullptr},
        EventCase{"DisconnectedUnsigned", 16, {0xFF}, {}, {0xFF, 0, 0, 0}, nullptr},
        EventCase{"ErrorStopsAtNul",
                  32,
                  cat({{5}, textBytes("disk"), {0}, textBytes("xy")}),
                  {},
                  cat({{5, 0, 0, 0}, textBytes("disk")}),
                  nullptr},
        EventCase{"Error17Characters",
                  32,
                  cat({{2}, textBytes("abcdefghijklmnopq")}),
                  {},
                  cat({{2, 0, 0, 0}, textBytes("abcdefghijklmnopq"), {0}}),
                  nullptr},
        EventCase{"FatalError",
                  64,
                  cat({{1}, textBytes("boot")}),
                  {},
                  cat({{1, 0, 0, 0}, textBytes("boot")}),
                  nullptr},
        EventCase{"RegisteredEntity", 128, {0x34, 0x12, 0x99}, {}, {0x34, 0x12, 0, 0}, nullptr},
        EventCase{"CustomVerbatim",
                  256,
                  fromHex("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12"),
                  {},
                  fromHex("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12"),
                  nullptr},
        EventCase{"PinInterrupt", 512, {7, 8, 9}, {}, {7}, nullptr},
        EventCase{"HeartBeatSignExtended",
                  1024,
                  {0xFF, 1, 0, 1, 0x55},
                  {},
                  {0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 1},
                  nullptr},
        EventCase{"HeartBeatStatus2", 1024, {2, 0, 1, 0}, {}, {2, 0, 0, 0, 0, 1, 0}, nullptr},
        EventCase{"EnabledDataZeroed", 2, {1, 2, 3, 4}, {}, {}, nullptr},
        EventCase{"UnknownTypeCarried", 0x12345, {1, 2}, {}, {}, nullptr},
        EventCase{"ExtraText", 256, {}, textBytes("hello"), {}, "hello"},
        EventCase{"ErrorWithExtraText", 32, cat({{1}, textBytes("x")}), textBytes("details"),
                  cat({{1, 0, 0, 0}, textBytes("x")}), "details"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoreTest, GetEventsDrainsInArrivalOrderAndKeepsTheLatest) {
    pelix_event cEvent{};
    // With no event received yet, the C form answers 4 and the optional form is empty.
    EXPECT_EQ(core().GetLatestEvent(cEvent), 4);
    EXPECT_FALSE(core().GetLatestEvent().has_value());

    link.peer.sendEvent(2);
    link.peer.sendEvent(256, {}, textBytes("t"));
    link.peer.sendEvent(512, {5});
    link.deliver();

    const auto events = core().GetEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].getType(), 2);
    EXPECT_EQ(events[1].getType(), 256);
    EXPECT_STREQ(events[1].getExtraMessage(), "t");
    EXPECT_EQ(events[2].getType(), 512);
    // A second GetEvents is empty, yet the latest event survives the draining, as the checks below
    // show.
    EXPECT_TRUE(core().GetEvents().empty());

    const auto latest = core().GetLatestEvent();
    ASSERT_TRUE(latest.has_value());
    EXPECT_EQ(latest->getType(), 512);
    EXPECT_EQ(latest->getData()[0], 5);
}

// ---- Connection, status and configuration ----

class CountingCore : public OrblineCore {
  public:
    void OnDisconnect() override {
        ++disconnects;
        // Records whether the link still reads as connected at the moment the hook runs.
        connectedInHook = IsConnected();
    }
    int disconnects = 0;
    bool connectedInHook = true;
};

TEST(CoreConnection, DisconnectClosesTheLinkBeforeItsHook) {
    CoreOnPeer<CountingCore> link;
    ASSERT_TRUE(link.connect());
    EXPECT_EQ(link.core.GetCurrentStatus().connected, true);
    EXPECT_EQ(link.core.GetCurrentStatus().enabled, true);

    link.core.Disconnect();
    EXPECT_EQ(link.core.disconnects, 1);
    EXPECT_FALSE(link.core.connectedInHook);
    EXPECT_EQ(link.peer.closeCount(), 1);
    const pelix_connection_status status = link.core.GetCurrentStatus();
    EXPECT_FALSE(status.connected);
    EXPECT_FALSE(status.enabled);
    // After the disconnect, health reads -1 and adding an event handler answers
    // PELIX_ERR_NOT_SUPPORTED.
    EXPECT_EQ(link.core.GetDeviceHealth(), -1);
    EXPECT_EQ(link.core.AddEventHandler([](const pelix::Event&) {}), PELIX_ERR_NOT_SUPPORTED);
}

TEST_F(CoreTest, RequestConfigAnswersZeroWithTheTextOrTimeout) {
    std::string text = "stale";
    // The answer holds a NUL in the middle. It is built with an explicit length of 14 and must
    // come back whole.
    link.peer.answerConfig(std::string("{\"team\":\"a\0b\"}", 14));
    EXPECT_EQ(core().RequestConfig(text, 2000), 0);
    EXPECT_EQ(text, std::string("{\"team\":\"a\0b\"}", 14));

    link.peer.answerConfig(std::nullopt);
    // With no answer, the 30 ms timeout returns 4 and empties the stale text instead of leaving
    // the old answer in place.
    EXPECT_EQ(core().RequestConfig(text, 30), 4);
    EXPECT_TRUE(text.empty());
}

struct UploadCase {
    const char* name;
    std::size_t size;
    bool sent;
};

class ConfigUpload : public CoreTest, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(ConfigUpload, SizeBound) {
    const auto& c = GetParam();
    std::string text(c.size, '{');
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Letters a to z repeat over the whole text, replacing the initial '{' fill.
        text[i] = static_cast<char>('a' + i % 26);
    }
    LogCapture log;
    EXPECT_EQ(core().ApplyConfigurationJson(text), c.sent);

    const auto messages = link.sent();
    if (!c.sent) {
        EXPECT_TRUE(messages.empty());
    } else {
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].type, TransmissionType::File);
        // The payload is a 37-byte header followed by the unchanged text. 4047 + 37 = 4084 bytes,
        // the same total as a 4077-byte direct frame plus its 7-byte header.
        ASSERT_EQ(messages[0].payload.size(), 37 + c.size);
        EXPECT_EQ(messages[0].payload[0], 1) << "SendConfig";
        EXPECT_EQ(std::string(messages[0].payload.begin() + 37, messages[0].payload.end()), text);
    }
    const std::string line = kCoreError + "ApplyConfigurationJson: a configuration of " +
                             std::to_string(c.size) +
                             " bytes does not fit one transmission (at most 4047)";
    EXPECT_EQ(log.count(line), c.size > 4047 ? 1u : 0u);
}

// An empty configuration is refused without a log line. Only sizes above 4047 log.
INSTANTIATE_TEST_SUITE_P(Sizes, ConfigUpload,
                         ::testing::Values(UploadCase{"Empty", 0, false},
                                           UploadCase{"Small", 12, true},
                                           UploadCase{"LargestThatFits", 4047, true},
                                           UploadCase{"OneTooMany", 4048, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CoreConfiguration, UploadNeedsAConnection) {
    CoreOnPeer<OrblineCore> link;
    // The upload is refused both before any connect and after Disconnect, and neither attempt
    // reaches the peer.
    EXPECT_FALSE(link.core.ApplyConfigurationJson("{}"));
    ASSERT_TRUE(link.connect());
    link.core.Disconnect();
    EXPECT_FALSE(link.core.ApplyConfigurationJson("{}"));
    EXPECT_TRUE(link.sent().empty());
}

TEST_F(CoreTest, ConfigurationFromFileIsSentByteForByte) {
    // A file of this process's own: the peer-delivery runs go side by side.
    const std::string path =
        ::testing::TempDir() + "core_config_test." + std::to_string(::getpid()) + ".json";
    // 0xFF, a NUL, CR and LF check that the file is read in binary and whole, with no stop at the
    // NUL and no change to line ends. The explicit length of 12 keeps the NUL in the string.
    const std::string content("{\"a\":\"\xff\0\r\n\"}", 12);
    {
        std::ofstream out(path, std::ios::binary);
        out << content;
    }
    EXPECT_TRUE(core().LoadConfigurationFromFile(path));
    // A missing file answers false and sends nothing, so only one message is expected below.
    EXPECT_FALSE(core().LoadConfigurationFromFile(path + ".missing"));
    std::remove(path.c_str());

    const auto messages = link.sent();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(std::string(messages[0].payload.begin() + 37, messages[0].payload.end()), content);
}

// Only a regular file that one upload can carry is read and sent; anything
// else answers false at once, sends nothing and costs no memory: a FIFO
// without a writer would block a plain read forever, and /dev/zero never ends.
TEST_F(CoreTest, ConfigurationFromFileIsBoundedToRegularFilesThatFit) {
    char pattern[] = "/tmp/pelix_core_files_XXXXXX";
    // mkdtemp replaces the XXXXXX in place with a unique directory name.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    auto write = [&](const std::string& name, std::size_t n) {
        std::ofstream(dir + "/" + name, std::ios::binary) << std::string(n, ' ');
        return dir + "/" + name;
    };
    const std::string fifo = dir + "/fifo";
    // The FIFO never gets a writer, so only a check made before reading can keep the load from
    // blocking.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        const char* name;
        std::string path;
        bool sent;
    };
    const std::vector<Case> cases = {
        {"largest that fits", write("fits.json", 4047), true},
        {"one byte too many", write("over.json", 4048), false},
        {"a FIFO", fifo, false},
        {"a device that never ends", "/dev/zero", false},
        {"a directory", dir, false},
        {"a missing file", dir + "/missing.json", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core().LoadConfigurationFromFile(c.path), c.sent);
        // link.sent() also clears what the peer received, so each case sees only its own upload.
        EXPECT_EQ(link.sent().size(), c.sent ? 1u : 0u);
    }
    // missing.json was never created, so only these three are removed before the directory.
    for (const char* name : {"fits.json", "over.json", "fifo"}) {
        std::remove((dir + "/" + name).c_str());
    }
    rmdir(dir.c_str());
}

}  // namespace
