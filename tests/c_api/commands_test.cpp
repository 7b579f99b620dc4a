/*
 * Checks the exact bytes each command function sends and which of its checks answers first.
 * CommandOnTheWire runs every wire case on both models over a connected link and compares the
 * single command it sends with the expected payload. CheckOrder puts each order case against a
 * target built in its switch, then checks both the answer and whether anything reached the peer. A
 * target carries a fault besides the one under test, so argument faults are shown to answer before
 * the connection, the connection before the model, and the model before the command's own limits.
 * The last test sends from four threads at once and checks that every command arrives whole.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "ForeignObject.hpp"
#include "foundation/IDCreator.hpp"
#include "pelix/animation.hpp"
#include "pelix/pelix.h"
#include "support/Bytes.hpp"
#include "support/CommandBytes.hpp"
#include "support/PeerSerialTable.hpp"
#include "support/TestClock.hpp"

namespace {

using pelix::internal::IDCreator;
using pelix::led::Animation;
using pelix::test::Bytes;
using pelix::test::cat;
using pelix::test::flagsFromByte;
using pelix::test::ForeignObject;
using pelix::test::fromHex;
using pelix::test::HandleOnPeer;
using pelix::test::HostMessage;
using pelix::test::idOf;
using pelix::test::le16;
using pelix::test::TestClock;
using pelix::test::textCommand;
using pelix::test::toHex;
using pelix::test::TransmissionType;

// The two bytes "zone1" takes in every expected command, the same two that follow the first two
// bytes of the Color case.
const Bytes kZone1 = fromHex("4F 24");

// What reached the device, each expected to be one command transmission.
std::vector<Bytes> commandsSent(HandleOnPeer& link) {
    // A transmission that is not a command fails the test but is still collected, so the caller's
    // count check also sees it.
    std::vector<Bytes> out;
    for (const HostMessage& m : link.sent()) {
        EXPECT_EQ(m.type, TransmissionType::Command);
        out.push_back(m.payload);
    }
    return out;
}

// Exactly 24 characters, the longest text these tests expect accepted; k25 is one over, and every
// LongText case expects it refused with nothing sent.
const std::string k24 = "abcdefghijklmnopqrstuvwx";
const std::string k25 = k24 + "y";
// In the DirectBuffer expectations these follow the length 03 00 and one byte that is 00 when the
// last argument is false and 80 when it is true, as the ByHash case shows.
const std::uint8_t kFrame[] = {0xAA, 0xBB, 0xCC};

// ---- Every command family on the wire, on both models ----

struct Model {
    const char* name;
    // The factory HandleOnPeer uses to make the handle this model.
    pelix_error (*create)(orb_base_t*);
};

const Model kModels[] = {{"Orbline", pelix_CreateOrbline}, {"Glowmast", pelix_CreateGlowmast}};

struct WireCase {
    const char* name;
    // Run on a connected handle and must answer PELIX_OK; expected is the whole payload of the one
    // command it sends.
    std::function<pelix_error(orb_base_t*)> call;
    Bytes expected;
};

// One case per command family, each with its exact payload; cases built with cat or textCommand
// join helper pieces, so any change in the wire form fails as a hex mismatch under that case's
// name.
const WireCase kWireCases[] = {
    {"Color",
     [](orb_base_t* h) {
         return pelix_SetColor(h, "zone1", {1, 2, 3});
     },
     fromHex("01 02 4F 24 01 02 03")},
    {"GroupColor",
     [](orb_base_t* h) {
         return pelix_SetGroupColor(h, "front", {9, 8, 7});
     },
     cat({fromHex("01 03"), idOf("front"), fromHex("09 08 07")})},
    {"Animation",
     [](orb_base_t* h) {
         // Animation 3 goes out as the id of "Breathe" and duration 250 as FA 00, low byte first;
         // the booleans true, false land in the last byte as 01.
         return pelix_SetAnimation(h, "zone1", 3, {10, 20, 30}, 250, true, false);
     },
     cat({fromHex("01 00"), kZone1, idOf("Breathe"), fromHex("FA 00 0A 14 1E 01")})},
    {"GroupAnimation",
     [](orb_base_t* h) {
         // Duration 1000 goes out as E8 03 and the colour as 00 00 F0; the booleans false, true
         // give 02 in the last byte, mirroring the zone case above.
         return pelix_SetGroupAnimation(h, "front", pelix::led::to_c_animation(Animation::Fire),
                                        {0, 0, 240}, 1000, false, true);
     },
     cat({fromHex("01 01"), idOf("front"), idOf("Fire"), fromHex("E8 03 00 00 F0 02")})},
    {"Sequence", [](orb_base_t* h) { return pelix_SetAnimationSequence(h, "zone1", "intro"); },
     cat({fromHex("01 04"), kZone1, idOf("intro")})},
    {"GroupSequence",
     [](orb_base_t* h) { return pelix_SetGroupAnimationSequence(h, "front", "intro"); },
     cat({fromHex("01 05"), idOf("front"), idOf("intro")})},
    {"ImageSequence",
     [](orb_base_t* h) {
         // As with animations, true, false gives a final byte of 01 and, in the group case below,
         // false, true gives 02.
         return pelix_SetImageSequence(h, "zone1", "logo", {1, 2, 3}, true, false);
     },
     cat({fromHex("01 06"), kZone1, idOf("logo"), fromHex("01 02 03 01")})},
    {"GroupImageSequence",
     [](orb_base_t* h) {
         return pelix_SetGroupImageSequence(h, "front", "logo", {4, 5, 6}, false, true);
     },
     cat({fromHex("01 07"), idOf("front"), idOf("logo"), fromHex("04 05 06 02")})},
    {"Text",
     [](orb_base_t* h) {
         return pelix_SetText(h, "zone1", "hi", {1, 2, 3}, 2, 250, true);
     },
     textCommand({8, kZone1, true, {1, 2, 3}, 2, "hi", 250})},
    {"GroupTextOf24Bytes",
     [](orb_base_t* h) {
         // k24 is the full 24 bytes, so the longest text still goes out whole.
         return pelix_SetGroupText(h, "front", k24.c_str(), {1, 2, 3}, 0, 40, false);
     },
     textCommand({9, idOf("front"), false, {1, 2, 3}, 0, k24, 40})},
    {"TextAdvanced",
     [](orb_base_t* h) {
         // flagsFromByte(0x0D) comes back as 0x0D, and the offset -3 as 0xFD, the low byte of the
         // signed value.
         return pelix_SetTextAdvanced(h, "zone1", "abc", {1, 2, 3}, 1, 100, false, {7, 8, 9}, 2, 1,
                                      flagsFromByte(0x0D), -3);
     },
     textCommand({8, kZone1, false, {1, 2, 3}, 1, "abc", 100, {7, 8, 9}, 2, 1, 0x0D, 0xFD})},
    {"GroupTextAdvanced",
     [](orb_base_t* h) {
         return pelix_SetGroupTextAdvanced(h, "front", "", {0, 0, 0}, 3, 0, true, {1, 1, 1}, 0, 2,
                                           flagsFromByte(0x02), 127);
     },
     textCommand({9, idOf("front"), true, {0, 0, 0}, 3, "", 0, {1, 1, 1}, 0, 2, 0x02, 0x7F})},
    {"DirectBuffer",
     [](orb_base_t* h) { return pelix_UpdateDirectBuffer(h, "zone1", kFrame, 3, false); },
     cat({fromHex("01 0A"), kZone1, fromHex("03 00 00 AA BB CC")})},
    {"DirectBufferByHash",
     [](orb_base_t* h) { return pelix_UpdateDirectBufferByHash(h, 0x0102, kFrame, 3, true); },
     fromHex("01 0A 02 01 03 00 80 AA BB CC")},
    {"Raw",
     [](orb_base_t* h) {
         // The bytes go out as given, the zero in the middle included, with nothing put in front
         // of them.
         const std::uint8_t raw[] = {0xDE, 0x00, 0xAD};
         return pelix_SendRawCommand(h, raw, sizeof raw);
     },
     fromHex("DE 00 AD")},
    {"Restart",
     [](orb_base_t* h) {
         // pelix_RestartDevice returns nothing, so the lambda answers PELIX_OK itself and only the
         // bytes are checked; 1000 goes out as E8 03.
         pelix_RestartDevice(h, 1000);
         return PELIX_OK;
     },
     fromHex("00 02 E8 03")},
    {"RestartCapped",
     [](orb_base_t* h) {
         // 70000 does not fit in 16 bits; unlike the narrowed cases below it is capped at FF FF
         // rather than cut to its low bits.
         pelix_RestartDevice(h, 70000);
         return PELIX_OK;
     },
     fromHex("00 02 FF FF")},

    // Narrowing keeps the low bits of each value; flags keep their four bits.
    {"AnimationNarrowed",
     [](orb_base_t* h) {
         // 65536 + 3 keeps its low bits, 3, so it still names "Breathe"; 65536 + 5 goes out as 05
         // 00.
         return pelix_SetAnimation(h, "zone1", 65536 + 3, {10, 20, 30}, 65536 + 5, false, false);
     },
     cat({fromHex("01 00"), kZone1, idOf("Breathe"), fromHex("05 00 0A 14 1E 00")})},
    {"AnimationWithoutName",
     [](orb_base_t* h) {
         // 999 names no animation, so the payload carries the id of "None".
         return pelix_SetAnimation(h, "zone1", 999, {0, 0, 0}, 0, false, false);
     },
     cat({fromHex("01 00"), kZone1, idOf("None"), fromHex("00 00 00 00 00 00")})},
    {"TextDirectionNarrowed",
     [](orb_base_t* h) {
         // Direction 257 keeps only its low byte, 1.
         return pelix_SetText(h, "zone1", "hi", {1, 2, 3}, 257, 250, false);
     },
     textCommand({8, kZone1, false, {1, 2, 3}, 1, "hi", 250})},
    {"TextAdvancedNarrowedAndMasked",
     [](orb_base_t* h) {
         // Traced: direction 257 gives 1, speed 70000 gives 70000 - 65536 = 4464, 258 gives 2, 511
         // gives 0xFF, flags 0xFF keep four bits as 0x0F, and -1 gives 0xFF.
         return pelix_SetTextAdvanced(h, "zone1", "x", {1, 2, 3}, 257, 70000, false, {0, 0, 0}, 258,
                                      511, flagsFromByte(0xFF), -1);
     },
     textCommand({8, kZone1, false, {1, 2, 3}, 1, "x", 4464, {0, 0, 0}, 2, 0xFF, 0x0F, 0xFF})},
    {"GroupTextAdvancedMasked",
     [](orb_base_t* h) {
         // Flags 0xF0 set none of the four kept bits, and every other advanced field is zero, so
         // the expectation is written with the plain text fields alone.
         return pelix_SetGroupTextAdvanced(h, "front", "x", {1, 2, 3}, 0, 0, false, {0, 0, 0}, 0, 0,
                                           flagsFromByte(0xF0), 0);
     },
     textCommand({9, idOf("front"), false, {1, 2, 3}, 0, "x", 0})},
};

// Lets gtest print a parameter by its name in failure messages.
void PrintTo(const Model& m, std::ostream* os) {
    *os << m.name;
}
void PrintTo(const WireCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandOnTheWire : public ::testing::TestWithParam<std::tuple<Model, WireCase>> {};

TEST_P(CommandOnTheWire, ReachesTheDeviceAsOneCommand) {
    const auto& [model, c] = GetParam();
    HandleOnPeer link(model.create);
    ASSERT_EQ(link.connect(), PELIX_OK);
    EXPECT_EQ(c.call(&link.handle), PELIX_OK);
    const std::vector<Bytes> commands = commandsSent(link);
    ASSERT_EQ(commands.size(), 1u);
    // Compared as hex so a mismatch shows both payloads byte by byte.
    EXPECT_EQ(toHex(commands[0]), toHex(c.expected));
}

// Every wire case runs on both models, named model first, as in OrblineColor.
INSTANTIATE_TEST_SUITE_P(Families, CommandOnTheWire,
                         ::testing::Combine(::testing::ValuesIn(kModels),
                                            ::testing::ValuesIn(kWireCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    std::get<1>(info.param).name;
                         });

// ---- Which fault answers first ----

enum class Target {
    NullHandle,
    EmptyHandle,
    // Created but never connected, so no stream exists: even raw commands, which answer OK, send
    // nothing.
    NeverConnected,
    // Since the stream stays open here, raw commands and restarts still reach the peer.
    PastWindow,  // handshook, then 5001 ms without a heartbeat: the stream is open
    Connected,
    Foreign,  // neither model, counting as connected
    // The foreign object built as not counting as connected.
    ForeignUnconnected,
};

struct OrderCase {
    const char* name;
    Target target;
    std::function<pelix_error(orb_base_t*)> call;
    pelix_error expected;
    // Whether anything at all must reach link's peer once the call returns.
    bool sends;
};

pelix_error colour(orb_base_t* h) {
    return pelix_SetColor(h, "zone1", {1, 2, 3});
}

pelix_error frameOf(orb_base_t* h, std::size_t len) {
    static const Bytes frame(70000, 0x5A);
    // One 70000-byte buffer serves every length up to 65536. Frame4077 passes and 4078 fails
    // because the direct-buffer payload puts 7 bytes before the data (two leading bytes, two zone
    // bytes, then 03 00 00 in the DirectBuffer case): 4077 + 7 = 4084, the largest transmission.
    return pelix_UpdateDirectBuffer(h, "zone1", frame.data(), len, false);
}

pelix_error raw(orb_base_t* h) {
    const std::uint8_t bytes[] = {0x10, 0x20};
    return pelix_SendRawCommand(h, bytes, sizeof bytes);
}

// Up to the largest transmission, 4084 bytes.
pelix_error rawOf(orb_base_t* h, std::size_t len) {
    // One byte past the largest, so Raw4085 can ask for a length just over the bound.
    static const Bytes bytes(4085, 0x5A);
    return pelix_SendRawCommand(h, bytes.data(), len);
}

pelix_error restart(orb_base_t* h) {
    // pelix_RestartDevice returns nothing, so CheckOrder learns about a restart only from what was
    // sent.
    pelix_RestartDevice(h, 5);
    return PELIX_OK;
}

constexpr pelix_error kOk = PELIX_OK;
constexpr pelix_error kArg = PELIX_ERR_INVALID_ARGUMENT;
constexpr pelix_error kNotConnected = PELIX_ERR_NOT_CONNECTED;
constexpr pelix_error kNotSupported = PELIX_ERR_NOT_SUPPORTED;

// Grouped by which fault must answer first. Each target adds a fault the call would otherwise hit,
// so the expected code shows which check runs earlier: NullSequence on PastWindow answers invalid
// argument, not not-connected, and Frame65536Unconnected does the same where FramePastWindow, with
// 3 bytes, answers not-connected.
const OrderCase kOrderCases[] = {
    // Arguments before everything else.
    {"NullZoneOnNullHandle", Target::NullHandle,
     [](orb_base_t* h) { return pelix_SetColor(h, nullptr, {}); }, kArg, false},
    {"ColourOnEmptyHandle", Target::EmptyHandle, colour, kArg, false},
    {"NullZoneOnForeign", Target::Foreign,
     [](orb_base_t* h) { return pelix_SetColor(h, nullptr, {}); }, kArg, false},
    {"NullGroup", Target::Connected,
     [](orb_base_t* h) { return pelix_SetGroupAnimation(h, nullptr, 1, {}, 0, false, false); },
     kArg, false},
    {"NullSequence", Target::PastWindow,
     [](orb_base_t* h) { return pelix_SetAnimationSequence(h, "zone1", nullptr); }, kArg, false},
    {"NullImageSequence", Target::Connected,
     [](orb_base_t* h) { return pelix_SetGroupImageSequence(h, "g", nullptr, {}, false, false); },
     kArg, false},
    {"NullText", Target::NeverConnected,
     [](orb_base_t* h) { return pelix_SetText(h, "zone1", nullptr, {}, 0, 0, false); }, kArg,
     false},

    // Then the connection.
    {"ColourNeverConnected", Target::NeverConnected, colour, kNotConnected, false},
    {"ColourPastWindow", Target::PastWindow, colour, kNotConnected, false},
    {"LongTextPastWindow", Target::PastWindow,
     [](orb_base_t* h) { return pelix_SetText(h, "zone1", k25.c_str(), {}, 0, 0, false); },
     kNotConnected, false},

    {"ColourOnUnconnectedForeign", Target::ForeignUnconnected, colour, kNotConnected, false},

    // Then the model.
    {"ColourOnForeign", Target::Foreign, colour, kNotSupported, false},
    {"LongTextOnForeign", Target::Foreign,
     [](orb_base_t* h) { return pelix_SetText(h, "zone1", k25.c_str(), {}, 0, 0, false); },
     kNotSupported, false},

    // Then the command: a text over 24 bytes is refused and nothing is sent.
    {"LongText", Target::Connected,
     [](orb_base_t* h) { return pelix_SetText(h, "zone1", k25.c_str(), {}, 0, 0, false); }, kArg,
     false},
    {"LongGroupText", Target::Connected,
     [](orb_base_t* h) { return pelix_SetGroupText(h, "g", k25.c_str(), {}, 0, 0, false); }, kArg,
     false},
    {"LongTextAdvanced", Target::Connected,
     [](orb_base_t* h) {
         return pelix_SetTextAdvanced(h, "zone1", k25.c_str(), {}, 0, 0, false, {}, 0, 0, {}, 0);
     },
     kArg, false},
    {"LongGroupTextAdvanced", Target::Connected,
     [](orb_base_t* h) {
         return pelix_SetGroupTextAdvanced(h, "g", k25.c_str(), {}, 0, 0, false, {}, 0, 0, {}, 0);
     },
     kArg, false},

    // Direct buffers: the 16-bit bound before the connection, the
    // transmission bound in the core.
    {"Frame65536Unconnected", Target::PastWindow, [](orb_base_t* h) { return frameOf(h, 65536); },
     kArg, false},
    {"Frame65536ByHash", Target::Connected,
     [](orb_base_t* h) {
         // 65536 is one past the 16-bit bound, and the by-hash form refuses it too, though the
         // handle is connected.
         static const Bytes frame(65536, 1);
         return pelix_UpdateDirectBufferByHash(h, 7, frame.data(), frame.size(), false);
     },
     kArg, false},
    {"FrameEmpty", Target::Connected, [](orb_base_t* h) { return frameOf(h, 0); }, kArg, false},
    {"FrameNullZone", Target::Connected,
     [](orb_base_t* h) { return pelix_UpdateDirectBuffer(h, nullptr, kFrame, 3, false); }, kArg,
     false},
    {"FrameNullData", Target::Connected,
     [](orb_base_t* h) { return pelix_UpdateDirectBufferByHash(h, 7, nullptr, 3, false); }, kArg,
     false},
    {"FramePastWindow", Target::PastWindow, [](orb_base_t* h) { return frameOf(h, 3); },
     kNotConnected, false},
    {"FrameOnForeign", Target::Foreign, [](orb_base_t* h) { return frameOf(h, 3); }, kNotSupported,
     false},
    {"Frame65535", Target::Connected, [](orb_base_t* h) { return frameOf(h, 65535); }, kArg, false},
    {"Frame4078", Target::Connected, [](orb_base_t* h) { return frameOf(h, 4078); }, kArg, false},
    {"Frame4077", Target::Connected, [](orb_base_t* h) { return frameOf(h, 4077); }, kOk, true},

    // Raw commands and restarts need no connection.
    {"RawLength0", Target::Connected,
     [](orb_base_t* h) { return pelix_SendRawCommand(h, kFrame, 0); }, kArg, false},
    {"RawNullData", Target::Connected,
     [](orb_base_t* h) { return pelix_SendRawCommand(h, nullptr, 2); }, kArg, false},
    {"Raw4085", Target::Connected, [](orb_base_t* h) { return rawOf(h, 4085); }, kArg, false},
    {"Raw4084", Target::Connected, [](orb_base_t* h) { return rawOf(h, 4084); }, kOk, true},
    {"RawPastWindow", Target::PastWindow, raw, kOk, true},
    {"RawNeverConnected", Target::NeverConnected, raw, kOk, false},
    {"RawOnForeign", Target::Foreign, raw, kNotSupported, false},
    {"RestartPastWindow", Target::PastWindow, restart, kOk, true},
    {"RestartNullHandle", Target::NullHandle, restart, kOk, false},
    {"RestartEmptyHandle", Target::EmptyHandle, restart, kOk, false},
    {"RestartOnForeign", Target::Foreign, restart, kOk, false},

    // Only checks its arguments.
    {"CreateDirectBufferUnconnected", Target::NeverConnected,
     [](orb_base_t* h) { return pelix_CreateDirectBuffer(h, "zone1", 30, 0); }, kOk, false},
    {"CreateDirectBufferOnForeign", Target::Foreign,
     [](orb_base_t* h) { return pelix_CreateDirectBuffer(h, "zone1", 30, 0); }, kOk, false},
    {"CreateDirectBufferLength0", Target::Connected,
     [](orb_base_t* h) { return pelix_CreateDirectBuffer(h, "zone1", 0, 0); }, kArg, false},
    {"CreateDirectBufferNullZone", Target::Connected,
     [](orb_base_t* h) { return pelix_CreateDirectBuffer(h, nullptr, 30, 0); }, kArg, false},
    {"CreateDirectBufferNullHandle", Target::NullHandle,
     [](orb_base_t* h) { return pelix_CreateDirectBuffer(h, "zone1", 30, 0); }, kArg, false},
};

void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.name;
}

class CheckOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(CheckOrder, AnswerAndWhatWasSent) {
    const OrderCase& c = GetParam();
    // The test clock lets advance(5001) below end the heartbeat window without waiting.
    TestClock clock;
    HandleOnPeer link(pelix_CreateOrbline);
    // Counts as connected only for Target::Foreign; ForeignUnconnected gets one that does not.
    ForeignObject foreign(c.target == Target::Foreign);
    orb_base_t foreignHandle = foreign.handle();
    // A zero-initialised handle for EmptyHandle, never given to any factory.
    orb_base_t empty{};
    // link's own handle, used unchanged for NeverConnected, PastWindow and Connected.
    orb_base_t* handle = &link.handle;
    switch (c.target) {
        case Target::NullHandle:
            handle = nullptr;
            break;
        case Target::EmptyHandle:
            handle = &empty;
            break;
        case Target::NeverConnected:
            break;
        case Target::PastWindow:
            ASSERT_EQ(link.connect(), PELIX_OK);
            // 5001 ms is just past the window, so the device stops counting as connected while its
            // stream stays open.
            clock.advance(5001);
            ASSERT_FALSE(pelix_IsConnected(handle));
            break;
        case Target::Connected:
            ASSERT_EQ(link.connect(), PELIX_OK);
            break;
        case Target::Foreign:
        case Target::ForeignUnconnected:
            handle = &foreignHandle;
            break;
    }
    EXPECT_EQ(c.call(handle), c.expected);
    // Null, empty and foreign handles are not link's, so for them this only checks that link saw
    // nothing.
    EXPECT_EQ(!link.sent().empty(), c.sends);
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckOrder, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Concurrent senders ----

TEST(Commands, ConcurrentSendersReachTheDeviceWhole) {
    HandleOnPeer link(pelix_CreateGlowmast);
    ASSERT_EQ(link.connect(), PELIX_OK);
    // Four threads, 50 rounds each and two commands a round make 400 commands in all.
    constexpr int kThreads = 4;
    constexpr int kEach = 50;
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const auto tag = static_cast<std::uint8_t>(t);
            for (int i = 0; i < kEach; ++i) {
                // Each thread puts its own index in every colour byte so colours can be counted
                // per thread at the end; the text is the full 24 bytes to make the payload long.
                if (pelix_SetColor(&link.handle, "zone1", {tag, tag, tag}) != PELIX_OK ||
                    pelix_SetTextAdvanced(&link.handle, "zone1", k24.c_str(), {tag, 0, 0}, 0, 0,
                                          false, {}, 0, 0, {}, 0) != PELIX_OK) {
                    ++failures[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    // Waits until all 400 messages have arrived before reading them.
    ASSERT_TRUE(link.peer.waitForMessages(2 * kThreads * kEach));
    const std::vector<Bytes> commands = commandsSent(link);  // no decode errors either
    ASSERT_EQ(commands.size(), static_cast<std::size_t>(2 * kThreads * kEach));
    std::vector<int> colours(kThreads, 0);
    for (const Bytes& command : commands) {
        // A colour command is 7 bytes, and its byte at index 4 is the first colour byte, here the
        // sending thread's index.
        if (command.size() == 7) {
            ASSERT_LT(command[4], kThreads);
            ++colours[command[4]];
        } else {
            // Every other payload must be the advanced text with k24, 43 bytes; any other size
            // means a command did not arrive whole.
            EXPECT_EQ(command.size(), 43u);
        }
    }
    // Each thread's 50 colours arrived, none lost and none counted for another thread.
    EXPECT_EQ(colours, std::vector<int>(kThreads, kEach));
}

}  // namespace
