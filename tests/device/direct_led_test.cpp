/*
 * Tests for building LED zone messages: DirectLEDBuffer turns a frame into a seven-byte header
 * plus the frame zero-padded to four bytes, sent either whole or as an XOR against the last frame
 * it accepted. DirectBufferManager adds a count of frames that decides when a full frame must
 * replace deltas. DeltaCompressor does the XOR work and is checked on misaligned and null inputs.
 * Messages are compared byte for byte, or reduced by kind() to one letter per message so that a
 * sequence of updates reads as a short string.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "device/DeltaCompressor.hpp"
#include "device/DirectBufferManager.hpp"
#include "device/DirectLEDBuffer.hpp"
#include "support/Bytes.hpp"

namespace {

using pelix::internal::DeltaCompressor;
using pelix::internal::DirectBufferManager;
using pelix::internal::DirectLEDBuffer;
using pelix::test::Bytes;

// Offset of the payload; byte 6 is the flags byte that kind() reads.
constexpr std::size_t kHead = 7;  // command header + zone id, length, flags

// Deterministic frame contents; different seeds give frames that differ in every byte, so their
// XOR deltas are never all zero.
Bytes frameOf(std::size_t n, std::uint8_t seed) {
    Bytes f(n);
    for (std::size_t i = 0; i < n; ++i) {
        f[i] = static_cast<std::uint8_t>(seed * 31 + i * 7 + 1);
    }
    return f;
}

Bytes payload(const Bytes& message) {
    return Bytes(message.begin() + kHead, message.end());
}

// 'F' full, 'D' delta, '-' refused, per message.
char kind(const Bytes& message) {
    // Every refusal in these tests comes back as an empty message.
    if (message.empty()) {
        return '-';
    }
    // The high bit of the flags byte marks a delta.
    return (message[6] & 0x80) ? 'D' : 'F';
}

TEST(DirectLEDBuffer, PaddedLength) {
    // Lengths round up to a multiple of four, so 10 becomes 12 and 4077 becomes 4080; 0 stays 0.
    const std::vector<std::pair<std::size_t, std::size_t>> cases = {
        {0, 0}, {1, 4}, {5, 8}, {8, 8}, {10, 12}, {4077, 4080},
    };
    for (const auto& [n, padded] : cases) {
        EXPECT_EQ(DirectLEDBuffer::calculatePaddedLength(n), padded) << n;
    }
}

TEST(DirectLEDBuffer, TenByteZoneFullThenAllZeroDelta) {
    DirectLEDBuffer buffer("zone1", 10);  // id 0x244F
    const Bytes frame = frameOf(10, 1);

    const Bytes full = buffer.update(frame, true);
    // Seven header bytes plus 10 bytes padded to 12 gives 19.
    ASSERT_EQ(full.size(), 19u);
    // Bytes 2 and 3 carry the zone id low byte first, and bytes 4 and 5 carry the padded length 12
    // low byte first; flags are clear for a full frame.
    EXPECT_EQ(Bytes(full.begin(), full.begin() + kHead),
              (Bytes{0x01, 0x0A, 0x4F, 0x24, 12, 0, 0x00}));
    Bytes padded = frame;
    padded.resize(12, 0);
    EXPECT_EQ(payload(full), padded);
    EXPECT_TRUE(buffer.hasPreviousBuffer());

    const Bytes same = buffer.update(frame, true);
    ASSERT_EQ(same.size(), 19u);
    // An unchanged frame still travels as a delta of the full padded length, all zero.
    EXPECT_EQ(same[6], 0x80);
    EXPECT_EQ(payload(same), Bytes(12, 0));

    // Without delta permission the whole frame goes again.
    const Bytes forced = buffer.forceFullUpdate(frame.data(), frame.size());
    // A forced full frame of the same data matches the first full message byte for byte.
    EXPECT_EQ(forced, full);
}

TEST(DirectLEDBuffer, DeltaIsXorAgainstLastFrameSentAndKeepsZeroTail) {
    DirectLEDBuffer buffer(std::uint16_t{0x0102}, 10);
    const Bytes a = frameOf(10, 1);
    const Bytes b = frameOf(10, 2);
    buffer.update(a, true);

    // A frame of the wrong length is refused and does not replace `a`.
    EXPECT_TRUE(buffer.update(frameOf(9, 3), true).empty());
    EXPECT_TRUE(buffer.update(frameOf(11, 3), true).empty());

    const Bytes delta = buffer.update(b, true);
    ASSERT_EQ(delta.size(), 19u);
    // The numeric id 0x0102 is written low byte first.
    EXPECT_EQ(delta[2], 0x02);
    EXPECT_EQ(delta[3], 0x01);
    EXPECT_EQ(delta[6], 0x80);
    // The two padding bytes stay zero in the delta, since both frames were padded with zeros.
    Bytes expected(12, 0);
    for (std::size_t i = 0; i < 10; ++i) {
        expected[i] = a[i] ^ b[i];
    }
    EXPECT_EQ(payload(delta), expected);

    buffer.reset();
    EXPECT_FALSE(buffer.hasPreviousBuffer());
    // After reset there is nothing to diff against, so the next frame is full.
    EXPECT_EQ(kind(buffer.update(b, true)), 'F');
}

TEST(DirectLEDBuffer, RefusesFramesThatCannotTravelInOneTransmission) {
    // 1358 RGB LEDs pad to 4076 bytes: a 4083-byte message fits in 4084.
    DirectLEDBuffer fits("zone1", 1358 * 3);
    const Bytes frame = frameOf(1358 * 3, 4);
    // 1358 times 3 is 4074, padded to 4076, plus 7 header bytes gives 4083.
    EXPECT_EQ(fits.update(frame, true).size(), 4083u);
    EXPECT_EQ(kind(fits.update(frame, true)), 'D');

    // 1359 pad to 4080: 4087 bytes would not fit, nor would lengths whose
    // 16-bit length field would wrap.
    for (const std::size_t length :
         {std::size_t{1359 * 3}, std::size_t{65535}, std::size_t{65536 + 12}}) {
        DirectLEDBuffer tooLong("zone1", length);
        const Bytes big = frameOf(length, 5);
        // Each refusal leaves no previous frame behind, and the manager refuses the same lengths.
        EXPECT_TRUE(tooLong.update(big, true).empty()) << length;
        EXPECT_TRUE(tooLong.forceFullUpdate(big.data(), big.size()).empty()) << length;
        EXPECT_FALSE(tooLong.hasPreviousBuffer()) << length;
        DirectBufferManager manager("zone1", length, 0);
        EXPECT_TRUE(manager.update(big).empty()) << length;
    }

    // A length where rounding up would wrap is refused before any copy.
    const std::size_t huge = std::numeric_limits<std::size_t>::max() - 1;
    DirectLEDBuffer absurd(std::uint16_t{1}, huge);
    const std::uint8_t byte = 0;
    EXPECT_TRUE(absurd.update(&byte, huge, false).empty());
}

TEST(DirectBufferManager, FullFrameFollowsEveryIntervalDeltas) {
    struct Case {
        std::int32_t interval;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {0, "FDDDDDD"}, {-1, "FDDDDDD"}, {1, "FDFDFDF"}, {2, "FDDFDDF"}, {3, "FDDDFDD"},
    };
    for (const auto& c : cases) {
        DirectBufferManager manager("zone1", 6, c.interval);
        std::string kinds;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            kinds += kind(manager.update(frameOf(6, static_cast<std::uint8_t>(i))));
        }
        EXPECT_EQ(kinds, c.expected) << "interval " << c.interval;
    }
}

TEST(DirectBufferManager, CountingAroundRefusalsForcesResetsAndNewIntervals) {
    const Bytes good = frameOf(6, 1);
    const Bytes bad = frameOf(5, 1);
    using Step = std::function<Bytes(DirectBufferManager&)>;
    const Step update = [&](DirectBufferManager& m) { return m.update(good); };
    const Step refused = [&](DirectBufferManager& m) { return m.update(bad); };
    const Step force = [&](DirectBufferManager& m) {
        return m.forceFullUpdate(good.data(), good.size());
    };
    const Step reset = [](DirectBufferManager& m) {
        m.reset();
        return Bytes{'r'};
    };
    const auto setInterval = [](std::int32_t n) {
        return Step([n](DirectBufferManager& m) {
            m.setFullRefreshInterval(n);
            return Bytes{'s'};
        });
    };

    struct Case {
        const char* name;
        std::int32_t interval;
        std::vector<Step> steps;
        // Marker steps return one byte, and real messages are never that short, so the size test
        // below tells them apart.
        std::string expected;  // 'r' and 's' mark the non-sending steps
    };
    const std::vector<Case> cases = {
        {"a refused frame still counts", 2, {update, update, refused, update, update}, "FD-FD"},
        {"a refused first frame leaves the next full", 0, {refused, update, update}, "-FD"},
        {"force restarts the count", 2, {update, update, force, update, update, update}, "FDFDDF"},
        {"reset makes the next frame full", 0, {update, update, reset, update, update}, "FDrFD"},
        {"an interval at or below the count forces the next frame",
         0,
         {update, update, update, update, setInterval(2), update, update, update, update},
         "FDDDsFDDF"},
        {"a larger interval keeps the count",
         1,
         {update, update, setInterval(3), update, update, update},
         "FDsDDF"},
    };
    for (const auto& c : cases) {
        DirectBufferManager manager(std::uint16_t{7}, 6, c.interval);
        std::string kinds;
        for (const auto& step : c.steps) {
            const Bytes out = step(manager);
            kinds += (out.size() == 1) ? static_cast<char>(out[0]) : kind(out);
        }
        EXPECT_EQ(kinds, c.expected) << c.name;
    }
}

TEST(DirectBufferManager, DeltaAfterRefusalIsAgainstLastGoodFrame) {
    DirectBufferManager manager("zone1", 6, 0);
    const Bytes a = frameOf(6, 1);
    const Bytes b = frameOf(6, 2);
    manager.update(a);
    ASSERT_TRUE(manager.update(frameOf(7, 0)).empty());
    const Bytes delta = manager.update(b);
    // Six bytes pad to 8, and the payload is the XOR with a, the last accepted frame, not with the
    // refused one.
    ASSERT_EQ(delta.size(), kHead + 8);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(delta[kHead + i], a[i] ^ b[i]) << i;
    }
    EXPECT_EQ(delta[kHead + 6], 0);
    EXPECT_EQ(delta[kHead + 7], 0);
}

TEST(DeltaCompressor, XorThroughMisalignedPointers) {
    // Offsets 0..3 move each buffer off its 4-byte boundary independently.
    Bytes curStore(64), prevStore(64), deltaStore(64);
    for (std::size_t i = 0; i < 64; ++i) {
        curStore[i] = static_cast<std::uint8_t>(i * 37 + 11);
        prevStore[i] = static_cast<std::uint8_t>(i * 91 + 3);
    }
    for (std::size_t co = 0; co < 4; ++co) {
        for (std::size_t po = 0; po < 4; ++po) {
            // Lengths cover a lone byte, both sides of a four-byte word, and longer runs with a
            // remainder.
            for (std::size_t n : {1u, 3u, 4u, 5u, 8u, 13u, 32u, 57u}) {
                const std::uint8_t* cur = curStore.data() + co;
                const std::uint8_t* prev = prevStore.data() + po;
                // encode must replace the output's contents, not append to them.
                Bytes delta{0xEE};  // stale content must not survive
                DeltaCompressor::encode(cur, prev, n, delta);
                ASSERT_EQ(delta.size(), n);
                for (std::size_t i = 0; i < n; ++i) {
                    ASSERT_EQ(delta[i], cur[i] ^ prev[i]) << co << "/" << po << " n=" << n;
                }

                Bytes back;
                DeltaCompressor::decode(delta.data(), prev, n, back);
                EXPECT_EQ(back, Bytes(cur, cur + n));

                // Decode in place into a misaligned copy of the previous frame.
                std::copy(prev, prev + n, deltaStore.begin() + co);
                DeltaCompressor::decodeInPlace(delta.data(), deltaStore.data() + co, n);
                EXPECT_EQ(Bytes(deltaStore.begin() + co, deltaStore.begin() + co + n),
                          Bytes(cur, cur + n));
            }
        }
    }
}

TEST(DeltaCompressor, NullAndEmptyInputs) {
    const Bytes cur = frameOf(9, 1);
    Bytes out{1, 2, 3};

    // With no previous frame the delta is the current frame itself.
    DeltaCompressor::encode(cur.data(), nullptr, cur.size(), out);
    EXPECT_EQ(out, cur);

    DeltaCompressor::encode(cur.data(), cur.data(), 0, out);
    EXPECT_TRUE(out.empty());

    out = {1, 2, 3};
    // A null current frame yields zeros of the asked length.
    DeltaCompressor::encode(nullptr, cur.data(), 4, out);
    EXPECT_EQ(out, Bytes(4, 0));

    Bytes frame = cur;
    // Each of these calls must leave the frame untouched: null delta, zero length, and null
    // target.
    DeltaCompressor::decodeInPlace(nullptr, frame.data(), frame.size());
    DeltaCompressor::decodeInPlace(cur.data(), frame.data(), 0);
    DeltaCompressor::decodeInPlace(cur.data(), nullptr, 9);
    EXPECT_EQ(frame, cur);
}

}  // namespace
