/*
 * Tests the direct-LED C API against a simulated device peer: creation bounds, the order of full
 * and delta frames, forced full frames, resets and refresh intervals, padding and cutting of
 * input, refusals, lost connection, and lifetime. The DirectLED fixture connects a HandleOnPeer
 * and makes one object on "zone1". Each send is decoded by framesSent from the peer's recorded
 * transmissions into Frame records. Display then applies them as the device would, replacing the
 * shown bytes on a full frame and XORing a delta into them. Each test then compares the shown
 * bytes with the padded bytes of the colours it sent.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ForeignObject.hpp"
#include "c_api/DirectLED.hpp"
#include "device/DirectBufferManager.hpp"
#include "foundation/IDCreator.hpp"
#include "pelix/pelix.h"
#include "support/Bytes.hpp"
#include "support/PeerSerialTable.hpp"
#include "support/TestClock.hpp"

namespace direct_led_test {

using pelix::internal::DirectBufferManager;
using pelix::internal::IDCreator;
using pelix::test::Bytes;
using pelix::test::ForeignObject;
using pelix::test::HandleOnPeer;
using pelix::test::HostMessage;
using pelix::test::TestClock;
using pelix::test::toHex;
using pelix::test::TransmissionType;

// "zone1" travels as the bytes 4F 24, which framesSent reads low byte first, giving 0x244F.
const std::uint16_t kZone1 = 0x244F;

// One SetDirectBuffer command as the device reads it.
struct Frame {
    // Read from payload bytes 2 and 3, low byte first.
    std::uint16_t zone = 0;
    // Payload byte 6: 0x00 marks a full frame, 0x80 a delta.
    std::uint8_t flags = 0;
    // Everything after the 7-byte header.
    Bytes pixels;
};

// Each sendAndExpect expects exactly one frame here, so link.sent() is relied on to return only
// what arrived since its previous call. Any transmission that is not a SetDirectBuffer command is
// reported as a failure and skipped rather than decoded.
std::vector<Frame> framesSent(HandleOnPeer& link) {
    std::vector<Frame> out;
    for (const HostMessage& m : link.sent()) {
        EXPECT_EQ(m.type, TransmissionType::Command);
        const Bytes& p = m.payload;
        // Seven bytes is the header; byte 0 must be 1 and byte 1 must be 10.
        if (p.size() < 7 || p[0] != 1 || p[1] != 10) {
            ADD_FAILURE() << "not a SetDirectBuffer command: " << toHex(p);
            continue;
        }
        Frame frame;
        frame.zone = static_cast<std::uint16_t>(p[2] | (p[3] << 8));
        frame.flags = p[6];
        frame.pixels.assign(p.begin() + 7, p.end());
        // Bytes 4 and 5 hold the pixel byte count, low byte first; for 4 LEDs it is 12, so p[4] is
        // 12 and p[5] is 0.
        EXPECT_EQ(static_cast<std::size_t>(p[4] | (p[5] << 8)), frame.pixels.size());
        out.push_back(frame);
    }
    return out;
}

// The device's side of the stream: a full frame replaces what it shows, a
// delta is XORed into it.
struct Display {
    Bytes shown;
    void apply(const Frame& frame) {
        // A full frame needs no earlier state, so it may also be the first frame.
        if (frame.flags == 0x00) {
            shown = frame.pixels;
            return;
        }
        ASSERT_EQ(frame.flags, 0x80);
        // A delta only makes sense against a frame of the same padded size already shown.
        ASSERT_EQ(shown.size(), frame.pixels.size()) << "a delta before any full frame";
        for (std::size_t i = 0; i < shown.size(); ++i) {
            shown[i] ^= frame.pixels[i];
        }
    }
};

// n LEDs of a pattern that differs from frame to frame.
std::vector<pelix_color> colours(std::size_t n, int seed) {
    std::vector<pelix_color> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The value wraps to 8 bits. For seed 1 and i 2 it is 31 + 14 = 45, giving the colour {45,
        // 46, 45 ^ 0x5A = 119}; consecutive seeds shift every LED, so each frame differs from the
        // last.
        const auto v = static_cast<std::uint8_t>(seed * 31 + static_cast<int>(i) * 7);
        out[i] =
            pelix_color{v, static_cast<std::uint8_t>(v + 1), static_cast<std::uint8_t>(v ^ 0x5A)};
    }
    return out;
}

// The padded pixel bytes a device shows for these colours.
Bytes shownFor(const std::vector<pelix_color>& c) {
    Bytes out;
    for (const pelix_color& colour : c) {
        out.insert(out.end(), {colour.r, colour.g, colour.b});
    }
    // Rounds up to a multiple of 4: 5 LEDs are 15 bytes and show as 16, while 4 LEDs are 12 bytes
    // and need no padding.
    out.resize((out.size() + 3) / 4 * 4, 0);
    return out;
}

// A connected handle with one direct-LED object on "zone1".
class DirectLED : public ::testing::Test {
  protected:
    // An ASSERT failure here returns only from make, and the caller then goes on with led still
    // null. ledCount is what sendAndExpect later uses to size its colours.
    void make(std::size_t leds, int interval,
              HandleOnPeer::CreateFunction create = pelix_CreateOrbline) {
        link = std::make_unique<HandleOnPeer>(create);
        ASSERT_EQ(link->connect(), PELIX_OK);
        ASSERT_EQ(pelix_DirectLEDCreate(&link->handle, "zone1", leds, interval, &led), PELIX_OK);
        ledCount = leds;
    }
    // Runs before the link member is destroyed, so the object goes before its handle. It also
    // covers tests that leave led null, since a null destroy is accepted.
    void TearDown() override { pelix_DirectLEDDestroy(led); }

    // Sends the frame of `seed` and expects it on the device with `flags`.
    void sendAndExpect(int seed, std::uint8_t flags, bool force = false) {
        const auto c = colours(ledCount, seed);
        // Both paths must leave exactly one frame on the wire, and display must then match the new
        // colours whether that frame was full or a delta.
        const pelix_error result = force ? pelix_DirectLEDForceFullUpdate(led, c.data(), c.size())
                                         : pelix_DirectLEDUpdate(led, c.data(), c.size());
        ASSERT_EQ(result, PELIX_OK);
        const auto frames = framesSent(*link);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].zone, kZone1);
        EXPECT_EQ(frames[0].flags, flags) << "frame " << seed;
        display.apply(frames[0]);
        EXPECT_EQ(toHex(display.shown), toHex(shownFor(c))) << "frame " << seed;
    }

    std::unique_ptr<HandleOnPeer> link;
    pelix_direct_led_impl* led = nullptr;
    std::size_t ledCount = 0;
    Display display;
};

// ---- Create ----

enum class On { Connected, NeverConnected, EmptyHandle, NullHandle, Foreign };

struct CreateCase {
    const char* name;
    On on;
    const char* zone;
    std::size_t leds;
    bool nullOut;
    pelix_error expected;
};

void PrintTo(const CreateCase& c, std::ostream* os) {
    *os << c.name;
}

class Create : public ::testing::TestWithParam<CreateCase> {};

TEST_P(Create, Bounds) {
    const CreateCase& c = GetParam();
    HandleOnPeer link(pelix_CreateGlowmast);
    // Constructed as connected, so the Foreign case creates on a handle of neither model.
    ForeignObject foreign(true);
    orb_base_t foreignHandle = foreign.handle();
    orb_base_t empty{};
    orb_base_t* handle = &link.handle;
    if (c.on == On::Connected) {
        ASSERT_EQ(link.connect(), PELIX_OK);
    } else if (c.on == On::EmptyHandle) {
        handle = &empty;
    } else if (c.on == On::NullHandle) {
        handle = nullptr;
    } else if (c.on == On::Foreign) {
        handle = &foreignHandle;
    }
    // A sentinel that is never a real object: on failure the out-parameter must stay untouched.
    auto* const untouched = reinterpret_cast<pelix_direct_led_impl*>(0x1);
    pelix_direct_led_impl* led = untouched;
    EXPECT_EQ(pelix_DirectLEDCreate(handle, c.zone, c.leds, 3, c.nullOut ? nullptr : &led),
              c.expected);
    if (c.expected != PELIX_OK) {
        EXPECT_EQ(led, untouched);
        return;
    }
    ASSERT_NE(led, untouched);
    EXPECT_TRUE(pelix_DirectLEDIsInitialized(led));
    EXPECT_EQ(pelix_DirectLEDGetLength(led), c.leds);
    EXPECT_STREQ(pelix_DirectLEDGetZoneId(led), c.zone);
    // Creation only sets up local state; the first update is what reaches the device.
    EXPECT_TRUE(link.sent().empty()) << "creating sends nothing";
    pelix_DirectLEDDestroy(led);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Create,
    ::testing::Values(
        CreateCase{"Largest", On::Connected, "zone1", 1358, false, PELIX_OK},
        CreateCase{"OneTooMany", On::Connected, "zone1", 1359, false, PELIX_ERR_INVALID_ARGUMENT},
        CreateCase{"Huge", On::Connected, "zone1", SIZE_MAX / 2, false, PELIX_ERR_INVALID_ARGUMENT},
        CreateCase{"NoLeds", On::Connected, "zone1", 0, false, PELIX_ERR_INVALID_ARGUMENT},
        CreateCase{"NullZone", On::Connected, nullptr, 4, false, PELIX_ERR_INVALID_ARGUMENT},
        CreateCase{"NullOut", On::Connected, "zone1", 4, true, PELIX_ERR_INVALID_ARGUMENT},
        CreateCase{"EmptyHandle", On::EmptyHandle, "zone1", 4, false, PELIX_ERR_INVALID_ARGUMENT},
        CreateCase{"NullHandle", On::NullHandle, "zone1", 4, false, PELIX_ERR_INVALID_ARGUMENT},
        // The connection and the model matter only when sending.
        CreateCase{"NeverConnected", On::NeverConnected, "strip", 1, false, PELIX_OK},
        CreateCase{"Foreign", On::Foreign, "strip", 1, false, PELIX_OK}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DirectLED, LargestObjectStreamsInOneTransmission) {
    make(1358, 0);
    sendAndExpect(1, 0x00);
    // 1358 × 3 = 4074 bytes, rounded up to a multiple of 4.
    EXPECT_EQ(display.shown.size(), 4076u);
    sendAndExpect(2, 0x80);
}

// ---- The frame sequence ----

class FrameSequence : public DirectLED,
                      public ::testing::WithParamInterface<HandleOnPeer::CreateFunction> {};

// With an interval of 2, each full frame is followed by two deltas before the next full one, so 7
// frames give full, delta, delta, full, delta, delta, full.
TEST_P(FrameSequence, FullThenDeltasThenFullAtTheInterval) {
    make(5, 2, GetParam());
    const std::uint8_t expected[] = {0x00, 0x80, 0x80, 0x00, 0x80, 0x80, 0x00};
    for (int i = 0; i < 7; ++i) {
        sendAndExpect(i, expected[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, FrameSequence,
                         ::testing::Values(pelix_CreateOrbline, pelix_CreateGlowmast));

// What a forced full frame, a reset and a new interval do to the count of
// deltas: each action in turn, with the flags each frame must carry.
struct Action {
    enum Kind { Send, ForceFull, Reset, Interval } kind;
    // Interval actions take this as the new interval.
    int value = 0;  // the frame's flags (Send, ForceFull), the interval (Interval)
};
const Action kFull{Action::Send, 0x00};
const Action kDelta{Action::Send, 0x80};
const Action kForcedFull{Action::ForceFull, 0x00};
const Action kReset{Action::Reset};
Action interval(int frames) {
    return {Action::Interval, frames};
}

struct CountCase {
    const char* name;
    std::size_t leds;
    int interval;
    std::vector<Action> actions;
};

void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.name;
}

class DeltaCount : public DirectLED, public ::testing::WithParamInterface<CountCase> {};

TEST_P(DeltaCount, FlagsFrameByFrame) {
    const CountCase& c = GetParam();
    make(c.leds, c.interval);
    int seed = 0;
    for (const Action& action : c.actions) {
        switch (action.kind) {
            case Action::Send:
            case Action::ForceFull:
                // The seed grows only on sends, so every frame sent differs from the one before
                // and a delta carries real changes.
                sendAndExpect(seed++, static_cast<std::uint8_t>(action.value),
                              action.kind == Action::ForceFull);
                break;
            case Action::Reset:
                pelix_DirectLEDReset(led);
                // A reset only marks the next frame as full; nothing goes to the device until
                // then.
                EXPECT_TRUE(link->sent().empty()) << "a reset sends nothing";
                break;
            case Action::Interval:
                pelix_DirectLEDSetRefreshInterval(led, action.value);
                break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeltaCount,
    ::testing::Values(
        CountCase{"ForceFullRestartsTheCount",
                  3,
                  2,
                  {kFull, kDelta, kForcedFull, kDelta, kDelta, kFull, kForcedFull}},
        CountCase{"ResetMakesTheNextFrameFull", 4, 0, {kFull, kDelta, kReset, kFull, kDelta}},
        // An interval of 0: no full frame after the first, until it changes.
        CountCase{"RefreshIntervalCanBeChanged",
                  4,
                  0,
                  {kFull, kDelta, kDelta, kDelta, kDelta, interval(1), kFull, kDelta, kFull}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DirectLED, RawFramesAndShortOrLongInput) {
    make(4, 0);
    // Four LEDs take 12 bytes, so the last two of these 14 are extra.
    const Bytes rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    ASSERT_EQ(pelix_DirectLEDUpdateRaw(led, rgb.data(), rgb.size()), PELIX_OK);  // extra ignored
    // Only 5 of 12 bytes are given; the other 7 go to zero, and this frame travels as a delta
    // against the first.
    ASSERT_EQ(pelix_DirectLEDUpdateRaw(led, rgb.data(), 5), PELIX_OK);           // the rest go dark
    // Forced, so this frame is full even though the interval is 0.
    ASSERT_EQ(pelix_DirectLEDForceFullUpdateRaw(led, rgb.data(), 2), PELIX_OK);
    const auto frames = framesSent(*link);
    ASSERT_EQ(frames.size(), 3u);
    // The second frame is a delta, and Display XORs it into the first to give the shown bytes
    // below.
    const std::uint8_t flags[] = {0x00, 0x80, 0x00};
    const Bytes shown[] = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                           {1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0},
                           {1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].flags, flags[i]) << i;
        display.apply(frames[i]);
        EXPECT_EQ(toHex(display.shown), toHex(shown[i])) << i;
    }
}

struct PaddingCase {
    const char* name;
    std::size_t leds;
    std::function<pelix_error(pelix_direct_led_impl*)> update;
    Bytes pixels;  // of the first, full frame
};

void PrintTo(const PaddingCase& c, std::ostream* os) {
    *os << c.name;
}

class Padding : public DirectLED, public ::testing::WithParamInterface<PaddingCase> {};

TEST_P(Padding, FirstFrameOnTheWire) {
    make(GetParam().leds, 0);
    ASSERT_EQ(GetParam().update(led), PELIX_OK);
    const auto frames = framesSent(*link);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].flags, 0x00);
    EXPECT_EQ(toHex(frames[0].pixels), toHex(GetParam().pixels));
}

const pelix_color kSix[] = {{1, 2, 3},    {4, 5, 6},    {7, 8, 9},
                            {10, 11, 12}, {13, 14, 15}, {16, 17, 18}};
const std::uint8_t kRaw[] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9};

INSTANTIATE_TEST_SUITE_P(
    Cases, Padding,
    ::testing::Values(
        PaddingCase{"FewerColoursGoDark",
                    4,
                    [](pelix_direct_led_impl* l) { return pelix_DirectLEDUpdate(l, kSix, 2); },
                    {1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0}},
        PaddingCase{"ExtraColoursIgnored",
                    4,
                    [](pelix_direct_led_impl* l) { return pelix_DirectLEDUpdate(l, kSix, 6); },
                    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        PaddingCase{"RawShortPaddedToFour",
                    2,
                    [](pelix_direct_led_impl* l) { return pelix_DirectLEDUpdateRaw(l, kRaw, 5); },
                    {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0, 0, 0}},
        PaddingCase{"RawLongCut",
                    2,
                    [](pelix_direct_led_impl* l) { return pelix_DirectLEDUpdateRaw(l, kRaw, 9); },
                    {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0, 0}},
        PaddingCase{
            "ForceFullColours",
            1,
            [](pelix_direct_led_impl* l) { return pelix_DirectLEDForceFullUpdate(l, kSix + 5, 1); },
            {16, 17, 18, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Refusals ----

TEST_F(DirectLED, BadArgumentsChangeNothing) {
    make(2, 0);
    // Frame 0 is the base that the final delta in this test is checked against.
    sendAndExpect(0, 0x00);
    const pelix_color c[] = {{9, 9, 9}};
    const std::uint8_t rgb[] = {9};
    // Each refusal here must leave both the wire and the delta chain untouched.
    EXPECT_EQ(pelix_DirectLEDUpdate(nullptr, c, 1), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pelix_DirectLEDUpdate(led, nullptr, 1), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pelix_DirectLEDUpdate(led, c, 0), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pelix_DirectLEDForceFullUpdate(led, nullptr, 1), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pelix_DirectLEDUpdateRaw(led, rgb, 0), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pelix_DirectLEDUpdateRaw(nullptr, rgb, 1), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pelix_DirectLEDForceFullUpdateRaw(led, nullptr, 1), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(link->sent().empty());
    sendAndExpect(1, 0x80);  // against frame 0: nothing above touched the stream

    // Calls on a null object must be harmless, and the getters answer 0, null and false.
    pelix_DirectLEDReset(nullptr);
    pelix_DirectLEDSetRefreshInterval(nullptr, 1);
    pelix_DirectLEDDestroy(nullptr);
    EXPECT_EQ(pelix_DirectLEDGetLength(nullptr), 0u);
    EXPECT_EQ(pelix_DirectLEDGetZoneId(nullptr), nullptr);
    EXPECT_FALSE(pelix_DirectLEDIsInitialized(nullptr));
}

TEST_F(DirectLED, NotConnectedKeepsTheDeltaChain) {
    TestClock clock;
    make(3, 0);
    sendAndExpect(0, 0x00);
    // No heartbeat arrives during this advance, and the updates below are expected to answer not
    // connected.
    clock.advance(5001);
    const auto lost = colours(3, 1);
    // Neither a refused update nor a refused forced full frame counts as sent; both must leave the
    // last frame sent as the base.
    EXPECT_EQ(pelix_DirectLEDUpdate(led, lost.data(), lost.size()), PELIX_ERR_NOT_CONNECTED);
    EXPECT_EQ(pelix_DirectLEDForceFullUpdate(led, lost.data(), lost.size()),
              PELIX_ERR_NOT_CONNECTED);
    EXPECT_TRUE(link->sent().empty());

    link->peer.sendHeartbeat(1);
    ASSERT_TRUE(link->peer.flush());
    ASSERT_TRUE(pelix_IsConnected(&link->handle));
    link->sent();            // the peer's own traffic, if any
    // Display still shows frame 0, so the delta applies cleanly only if frame 1 and the forced
    // frame left no trace.
    sendAndExpect(2, 0x80);  // a delta against frame 0, the last one sent
}

// An object of neither model: 7 while it counts as connected, 3 when not.
TEST_F(DirectLED, ForeignObjectAnswersSevenOrThree) {
    ForeignObject foreign(true);
    orb_base_t handle = foreign.handle();
    pelix_direct_led_impl* other = nullptr;
    ASSERT_EQ(pelix_DirectLEDCreate(&handle, "zone1", 3, 0, &other), PELIX_OK);
    const auto c = colours(3, 1);
    EXPECT_EQ(pelix_DirectLEDUpdate(other, c.data(), c.size()), PELIX_ERR_NOT_SUPPORTED);
    // The same object gives an answer that follows the foreign object's connected flag at the time
    // of the call.
    foreign.connected = false;
    EXPECT_EQ(pelix_DirectLEDUpdate(other, c.data(), c.size()), PELIX_ERR_NOT_CONNECTED);
    pelix_DirectLEDDestroy(other);
}

// The core's refusal cannot happen with the frames a created object makes, so
// the send step runs against a core that refuses on demand.
struct RefusingCore {
    // Records each frame with the flag the delta argument stands for and answers whatever answer
    // holds at that moment.
    int SendDirectBuffer(std::uint16_t zoneId, const std::uint8_t* data, std::size_t count,
                         bool delta) {
        calls.push_back(Frame{zoneId, static_cast<std::uint8_t>(delta ? 0x80 : 0x00),
                              Bytes(data, data + count)});
        return answer;
    }
    int answer = PELIX_OK;
    std::vector<Frame> calls;
};

// A refused delta must not become the base: the frame after a refusal goes out in full.
TEST(DirectLEDSend, RefusedFrameIsFollowedByAFullOne) {
    RefusingCore core;
    // Zone "zone1", size 6 and interval 0, so after the first frame only deltas would follow if
    // nothing were refused.
    DirectBufferManager manager(std::string_view("zone1"), 6, 0);
    const std::vector<std::uint8_t> frames[] = {
        {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 7}, {9, 2, 3, 4, 5, 7}, {9, 9, 3, 4, 5, 7}};
    using pelix_c_sdk::internal::sendDirectFrame;
    EXPECT_EQ(sendDirectFrame(core, manager, frames[0], false), PELIX_OK);
    EXPECT_EQ(sendDirectFrame(core, manager, frames[1], false), PELIX_OK);
    core.answer = PELIX_ERR_INVALID_ARGUMENT;
    EXPECT_EQ(sendDirectFrame(core, manager, frames[2], false), PELIX_ERR_INVALID_ARGUMENT);
    core.answer = PELIX_OK;
    // Would be a delta against frames[2] had it been accepted; it goes full instead.
    EXPECT_EQ(sendDirectFrame(core, manager, frames[3], false), PELIX_OK);

    ASSERT_EQ(core.calls.size(), 4u);
    const std::uint8_t flags[] = {0x00, 0x80, 0x80, 0x00};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(core.calls[i].zone, kZone1) << i;
        EXPECT_EQ(core.calls[i].flags, flags[i]) << i;
    }
    // frames[0] XOR frames[1] leaves only 6 ^ 7 = 1 in the sixth byte, padded to 8 bytes.
    EXPECT_EQ(toHex(core.calls[1].pixels), toHex(Bytes{0, 0, 0, 0, 0, 1, 0, 0}));
    // The full frame after the refusal carries frames[3] itself, padded to 8 bytes.
    EXPECT_EQ(toHex(core.calls[3].pixels), toHex(Bytes{9, 9, 3, 4, 5, 7, 0, 0}));
}

// ---- Lifetime ----

TEST_F(DirectLED, DestroyedObjectLeavesTheHandleAndANewObjectStartsFull) {
    make(2, 0);
    sendAndExpect(0, 0x00);
    sendAndExpect(1, 0x80);
    // Nulled afterwards so TearDown does not destroy the same object twice.
    pelix_DirectLEDDestroy(led);
    led = nullptr;
    EXPECT_TRUE(link->sent().empty()) << "destroying sends nothing";
    EXPECT_TRUE(pelix_IsConnected(&link->handle));
    // The table is still open, so destroying an object leaves its handle connected and working.
    EXPECT_EQ(link->table().closeCalls(), 0);

    ASSERT_EQ(pelix_DirectLEDCreate(&link->handle, "zone1", 2, 0, &led), PELIX_OK);
    // The new object keeps no chain from the old one, so its first frame is full.
    sendAndExpect(2, 0x00);
}

TEST_F(DirectLED, HandleDestroyedFirstDetachesTheObject) {
    make(2, 0);
    // led outlives its handle here; the later calls must refuse rather than reach the destroyed
    // device, and TearDown still frees the object.
    pelix_DestroyOrbline(&link->handle);
    const auto c = colours(2, 0);
    EXPECT_EQ(pelix_DirectLEDUpdate(led, c.data(), c.size()), PELIX_ERR_INVALID_HANDLE);
    EXPECT_EQ(pelix_DirectLEDForceFullUpdate(led, c.data(), c.size()), PELIX_ERR_INVALID_HANDLE);
    // Length and zone survive the detach even though the object no longer counts as initialised.
    EXPECT_FALSE(pelix_DirectLEDIsInitialized(led));
    EXPECT_STREQ(pelix_DirectLEDGetZoneId(led), "zone1");
    EXPECT_EQ(pelix_DirectLEDGetLength(led), 2u);
}

}  // namespace direct_led_test
