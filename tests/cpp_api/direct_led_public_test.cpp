/*
 * Tests DirectLED with a send function of the test's own, so every frame it hands on is recorded
 * with its zone id, bytes and delta flag. A Recorder captures the sends and can fail or throw on
 * demand. frame() makes distinct test frames, and xorOf computes the delta DirectLED should send
 * after a full one. The cases settle full and delta frames, padding, argument checks, recovery
 * after failed or throwing sends, the refresh interval, objects that cannot work, moves, and a
 * DirectLED whose device is destroyed.
 */
#include <gtest/gtest.h>

#include <pelix/device.hpp>
#include <pelix/direct_led.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using pelix::device::DirectLED;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kZone1 = 0x244F;  // the wire id of "zone1"

// One call of the send function, as DirectLED made it.
struct Sent {
    std::uint16_t zone;
    Bytes data;
    bool delta;
};

// What a throwing send function throws.
struct SendFailed {
    int code;
};

// Records what a send-function DirectLED hands on and answers `result`, or
// throws SendFailed while `throwing` is set.
struct Recorder {
    std::vector<Sent> sent;
    pelix_error result = PELIX_OK;
    bool throwing = false;

    DirectLED::SendFunction function() {
        // The lambda captures this, so the Recorder must outlive every DirectLED holding the
        // function; each send is recorded before it throws or answers, so failed sends show up in
        // kinds() as well.
        return [this](std::uint16_t zone, const std::uint8_t* data, std::size_t count, bool delta) {
            sent.push_back({zone, Bytes(data, data + count), delta});
            if (throwing) {
                throw SendFailed{42};
            }
            return result;
        };
    }

    // 'F' full, 'D' delta per send.
    std::string kinds() const {
        std::string out;
        for (const Sent& s : sent) {
            out += s.delta ? 'D' : 'F';
        }
        return out;
    }
};

// Byte i is seed * 37 + i * 11 + 1 modulo 256, so frame(12, 1) starts 38, 49, 60, and seeds 1 and
// 2 differ by 37 at every byte.
Bytes frame(std::size_t n, std::uint8_t seed) {
    Bytes f(n);
    for (std::size_t i = 0; i < n; ++i) {
        f[i] = static_cast<std::uint8_t>(seed * 37 + i * 11 + 1);
    }
    return f;
}

// Byte-wise XOR over a's length; b must be at least as long.
Bytes xorOf(const Bytes& a, const Bytes& b) {
    Bytes out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
    }
    return out;
}

// Every update form, for objects that must refuse them all.
bool anyUpdateSucceeds(DirectLED& led) {
    // An object with no LEDs expects zero bytes, so 3 bytes are used to still try a raw update.
    const Bytes raw =
        frame(led.GetExpectedBufferLength() == 0 ? 3 : led.GetExpectedBufferLength(), 1);
    const std::vector<pelix_color> colors(4, pelix_color{1, 2, 3});
    // || stops at the first success, so all four forms are tried only when each one is refused.
    return led.Update(colors) || led.UpdateRaw(raw.data(), raw.size()) ||
           led.ForceFullUpdate(colors) || led.ForceFullUpdateRaw(raw.data(), raw.size());
}

TEST(DirectLEDSend, FullThenXorDeltaThenForcedFull) {
    Recorder rec;
    // Four LEDs need 12 bytes; interval 0 means no periodic full frame.
    DirectLED led(rec.function(), "zone1", 4, 0);
    ASSERT_TRUE(led.IsInitialized());
    const Bytes a = frame(12, 1);
    const Bytes b = frame(12, 2);

    ASSERT_TRUE(led.UpdateRaw(a.data(), a.size()));
    ASSERT_TRUE(led.UpdateRaw(b.data(), b.size()));
    ASSERT_TRUE(led.ForceFullUpdateRaw(a.data(), a.size()));

    ASSERT_EQ(rec.sent.size(), 3u);
    EXPECT_EQ(rec.sent[0].zone, kZone1);
    EXPECT_EQ(rec.sent[0].data, a);
    EXPECT_FALSE(rec.sent[0].delta);
    EXPECT_EQ(rec.sent[1].zone, kZone1);
    // The delta is the XOR of the new frame with the last one sent.
    EXPECT_EQ(rec.sent[1].data, xorOf(a, b));
    EXPECT_TRUE(rec.sent[1].delta);
    EXPECT_EQ(rec.sent[2].data, a);
    EXPECT_FALSE(rec.sent[2].delta);
}

TEST(DirectLEDSend, FrameIsPaddedToAMultipleOfFour) {
    Recorder rec;
    DirectLED led(rec.function(), "zone1", 3, 0);
    const Bytes a = frame(9, 3);
    // Three LEDs give 9 bytes, which are padded with three zeros to 12.
    ASSERT_TRUE(led.UpdateRaw(a.data(), a.size()));
    ASSERT_EQ(rec.sent.size(), 1u);
    Bytes expected = a;
    expected.resize(12, 0);
    EXPECT_EQ(rec.sent[0].data, expected);
}

TEST(DirectLEDSend, ColoursAreCutOrFilledWithBlack) {
    const std::vector<pelix_color> six = {{1, 2, 3},    {4, 5, 6},    {7, 8, 9},
                                          {10, 11, 12}, {13, 14, 15}, {16, 17, 18}};
    struct Case {
        const char* name;
        std::size_t count;
        Bytes expected;
    };
    // Colours beyond the LED count are dropped and missing ones are black, so every case sends 12
    // bytes.
    const std::vector<Case> cases = {
        {"six", 6, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"four", 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"two", 2, {1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Recorder rec;
        DirectLED led(rec.function(), "zone1", 4, 0);
        ASSERT_TRUE(led.ForceFullUpdate(six.data(), c.count)) << c.name;
        ASSERT_EQ(rec.sent.size(), 1u) << c.name;
        EXPECT_EQ(rec.sent[0].data, c.expected) << c.name;
    }

    // A shorter frame after a longer one must not keep the old tail.
    Recorder rec;
    DirectLED led(rec.function(), "zone1", 4, 0);
    ASSERT_TRUE(led.Update(six));
    ASSERT_TRUE(led.ForceFullUpdate(six.data(), 1));
    EXPECT_EQ(rec.sent.back().data, (Bytes{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(DirectLEDSend, BadArgumentsAreRefusedWithoutSending) {
    Recorder rec;
    DirectLED led(rec.function(), "zone1", 4, 0);
    // 11 and 13 bytes miss the expected 12, and null data or a zero count is refused as well.
    const Bytes eleven = frame(11, 1);
    const Bytes thirteen = frame(13, 1);
    const pelix_color color{1, 2, 3};
    EXPECT_FALSE(led.UpdateRaw(eleven.data(), eleven.size()));
    EXPECT_FALSE(led.ForceFullUpdateRaw(thirteen.data(), thirteen.size()));
    EXPECT_FALSE(led.UpdateRaw(nullptr, 12));
    EXPECT_FALSE(led.UpdateRaw(eleven.data(), 0));
    EXPECT_FALSE(led.Update(nullptr, 4));
    EXPECT_FALSE(led.Update(&color, 0));
    EXPECT_FALSE(led.Update(std::vector<pelix_color>{}));
    EXPECT_TRUE(rec.sent.empty());
}

TEST(DirectLEDSend, FailedSendAnswersFalseAndTheNextFrameGoesOutFull) {
    Recorder rec;
    DirectLED led(rec.function(), "zone1", 4, 0);
    const Bytes a = frame(12, 1);
    ASSERT_TRUE(led.UpdateRaw(a.data(), a.size()));
    rec.result = PELIX_ERR_NOT_CONNECTED;
    // The failed delta is still recorded, so the kinds read F, D (failed), then F because the
    // device may lack that frame, then D.
    EXPECT_FALSE(led.UpdateRaw(a.data(), a.size()));
    rec.result = PELIX_OK;
    EXPECT_TRUE(led.UpdateRaw(a.data(), a.size()));
    EXPECT_TRUE(led.UpdateRaw(a.data(), a.size()));
    EXPECT_EQ(rec.kinds(), "FDFD");
}

TEST(DirectLEDSend, ThrowingSendPassesItsExceptionOnAndTheNextFrameGoesOutFull) {
    Recorder rec;
    DirectLED led(rec.function(), "zone1", 4, 0);
    const Bytes a = frame(12, 1);
    const Bytes b = frame(12, 2);
    ASSERT_TRUE(led.UpdateRaw(a.data(), a.size()));
    rec.throwing = true;
    try {
        // The exception reaches the caller unchanged, and the object still marks the next frame as
        // full.
        led.UpdateRaw(b.data(), b.size());
        ADD_FAILURE() << "the exception did not come through";
    } catch (const SendFailed& e) {
        EXPECT_EQ(e.code, 42);
    }
    rec.throwing = false;
    ASSERT_TRUE(led.UpdateRaw(b.data(), b.size()));
    EXPECT_EQ(rec.kinds(), "FDF");
    EXPECT_EQ(rec.sent.back().data, b) << "the whole frame, not a delta against the lost one";
}

TEST(DirectLEDSend, RefreshIntervalAndReset) {
    Recorder rec;
    // With interval 2, a full frame is due after two deltas.
    DirectLED led(rec.function(), "zone1", 2, 2);
    const Bytes a = frame(6, 1);
    const Bytes wrong = frame(5, 1);
    const auto update = [&] { ASSERT_TRUE(led.UpdateRaw(a.data(), a.size())); };

    update();  // F
    update();  // D
    update();  // D
    // A frame of the wrong length while a full frame is due changes nothing.
    EXPECT_FALSE(led.UpdateRaw(wrong.data(), wrong.size()));
    update();  // F (due)
    update();  // D
    led.Reset();
    update();  // F
    led.SetFullRefreshInterval(0);
    update();
    update();
    update();
    // Traced: F D D, then F when due and D, then F after Reset, and with interval 0 only D D D.
    EXPECT_EQ(rec.kinds(), "FDDFDFDDD");
}

TEST(DirectLEDSend, UninitialisedObjects) {
    struct Case {
        const char* name;
        bool withFunction;
        std::size_t count;
    };
    // 1358 LEDs are the most whose frame fits one transmission.
    const std::vector<Case> cases = {
        {"empty function", false, 4},
        {"no LEDs", true, 0},
        {"frame too long for one transmission", true, 1359},
        {"padded frame beyond 16 bits", true, 21845},
    };
    // 21845 LEDs make 65535 bytes, and padding them to 65536 no longer fits 16 bits.
    for (const Case& c : cases) {
        Recorder rec;
        DirectLED led(c.withFunction ? rec.function() : DirectLED::SendFunction{}, "zone1", c.count,
                      0);
        EXPECT_FALSE(led.IsInitialized()) << c.name;
        EXPECT_EQ(led.GetLength(), c.count) << c.name;
        // The expected length is 3 bytes per LED even when the object is not initialised.
        EXPECT_EQ(led.GetExpectedBufferLength(), 3 * c.count) << c.name;
        EXPECT_STREQ(led.GetZoneId(), "zone1") << c.name;
        EXPECT_FALSE(anyUpdateSucceeds(led)) << c.name;
        led.Reset();
        led.SetFullRefreshInterval(3);
        EXPECT_TRUE(rec.sent.empty()) << c.name;
    }

    Recorder rec;
    // 1358 LEDs is the boundary that still works.
    DirectLED largest(rec.function(), "zone1", 1358, 0);
    EXPECT_TRUE(largest.IsInitialized());
}

TEST(DirectLEDSend, EmptyZoneNameReadsAsNull) {
    Recorder rec;
    // An empty zone name still gives a working object; only GetZoneId reads null.
    DirectLED led(rec.function(), "", 1, 0);
    EXPECT_EQ(led.GetZoneId(), nullptr);
    EXPECT_TRUE(led.IsInitialized());
}

TEST(DirectLEDSend, MovedObjectCarriesOnAndTheSourceIsInert) {
    Recorder rec;
    DirectLED source(rec.function(), "zone1", 4, 0);
    const Bytes a = frame(12, 1);
    const Bytes b = frame(12, 2);
    ASSERT_TRUE(source.UpdateRaw(a.data(), a.size()));

    // The move carries the last frame along, so the first update after it is a delta.
    DirectLED moved(std::move(source));
    ASSERT_TRUE(moved.UpdateRaw(b.data(), b.size()));
    EXPECT_EQ(rec.kinds(), "FD") << "the delta chain moves with the object";
    EXPECT_EQ(rec.sent[1].data, xorOf(a, b));
    EXPECT_STREQ(moved.GetZoneId(), "zone1");
    EXPECT_EQ(moved.GetLength(), 4u);

    EXPECT_FALSE(source.IsInitialized());
    EXPECT_EQ(source.GetZoneId(), nullptr);
    EXPECT_EQ(source.GetLength(), 0u);
    EXPECT_FALSE(anyUpdateSucceeds(source));

    // Move assignment drops what the target held and takes the source over.
    Recorder other;
    DirectLED target(other.function(), "zone2", 2, 0);
    // The target's own send function is dropped without being called.
    target = std::move(moved);
    ASSERT_TRUE(target.UpdateRaw(a.data(), a.size()));
    EXPECT_TRUE(other.sent.empty());
    EXPECT_EQ(rec.kinds(), "FDD");
    EXPECT_FALSE(anyUpdateSucceeds(moved));

    // Self-assignment keeps the object working (through a reference, so the
    // compiler does not see it).
    DirectLED& self = target;
    target = std::move(self);
    EXPECT_TRUE(target.UpdateRaw(a.data(), a.size()));
}

TEST(DirectLEDHandle, NullDeviceGivesAnUninitialisedObject) {
    // The cast picks the constructor that takes a device handle.
    DirectLED led(static_cast<orb_base_t*>(nullptr), "ring", 8, 0);
    EXPECT_FALSE(led.IsInitialized());
    EXPECT_STREQ(led.GetZoneId(), "ring");
    EXPECT_EQ(led.GetLength(), 8u);
    EXPECT_EQ(led.GetExpectedBufferLength(), 24u);
    EXPECT_FALSE(anyUpdateSucceeds(led));
    led.Reset();
    led.SetFullRefreshInterval(1);
}

// A DirectLED kept after the device that made it has gone: uninitialised,
// every update false, its length and zone kept; destroying it frees its C
// object (the sanitizer build checks that nothing freed is read).
template <typename Model>
void outliveTheDevice() {
    // optional lets the device be destroyed before the DirectLED it made, and it is built in place
    // because devices cannot be copied or moved.
    std::optional<Model> device{std::in_place};
    DirectLED led = device->CreateDirectLED("strip", 60);
    ASSERT_TRUE(led.IsInitialized());
    device.reset();
    EXPECT_FALSE(led.IsInitialized());
    EXPECT_FALSE(anyUpdateSucceeds(led));
    EXPECT_EQ(led.GetLength(), 60u);
    EXPECT_STREQ(led.GetZoneId(), "strip");
    led.Reset();
    led.SetFullRefreshInterval(1);
    // Moving a detached object keeps it detached, with its length.
    DirectLED moved = std::move(led);
    EXPECT_FALSE(moved.IsInitialized());
    EXPECT_EQ(moved.GetLength(), 60u);
}

TEST(DirectLEDHandle, ObjectOutlivingItsDeviceIsDetached) {
    // Both device models must detach their DirectLED in the same way.
    outliveTheDevice<pelix::device::Orbline>();
    outliveTheDevice<pelix::device::Glowmast>();
}

}  // namespace
