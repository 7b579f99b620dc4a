/*
 * Checks the exact bytes that the LED and matrix commanders build for each call. Every record is
 * compared byte for byte with a hand-written hex layout that is padded with zeros to the full
 * record size. The fixture gives both commanders the same capture, so each case can also check
 * that a call sent exactly once and returned the very record it sent. Overlong matrix text must
 * throw before anything is sent. A free test pins how a delay is cut down to the 16-bit wire
 * field.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/LEDCommander.hpp"
#include "device/MatrixCommander.hpp"
#include "support/Bytes.hpp"

namespace {

using namespace std::chrono_literals;
using pelix::internal::LEDCommander;
using pelix::internal::MatrixCommander;
using pelix::led::Animation;
using pelix::test::Bytes;
using pelix::test::toHex;
namespace LED = pelix::internal::Command::LED;

// Record bytes from a hex prefix; every byte after it is 0.
Bytes record(const std::string& hexPrefix, const Bytes& tail = {}) {
    // The prefix is whitespace-separated hex pairs. The final resize both pads and, for a too-long
    // input, cuts to the record size, so record("02 4F 24 01 02 03") gives those six bytes
    // followed by zeros.
    Bytes out;
    std::istringstream in(hexPrefix);
    std::string byte;
    while (in >> byte) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
    }
    out.insert(out.end(), tail.begin(), tail.end());
    out.resize(LED::kLEDCommandRecordSize, 0);
    return out;
}

// Copies sizeof r raw object bytes, so the comparison covers every byte handed to the send
// function, not only the named fields.
Bytes bytesOf(const LED::LEDCommand& r) {
    Bytes out(sizeof r);
    std::memcpy(out.data(), &r, sizeof r);
    return out;
}

// Sets all four flag bits as well as reserved. The group-text case still expects a flags byte of
// 0F, which shows that only the four flags reach the record.
pelix_matrix_text_flags allFlags() {
    pelix_matrix_text_flags f{};
    f.flag0 = 1;
    f.flag1 = 1;
    f.flag2 = 1;
    f.flag3 = 1;
    f.reserved = 0xF;  // never travels
    return f;
}

// The 24-byte text field holding `text`, then the ten record bytes from the
// length field on.
Bytes textField(const std::string& text, const std::string& rest) {
    // The text fills the first kMatrixTextCapacity bytes and needs no terminator. The ten bytes
    // after it are length, a two-byte delay, a three-byte background, font, align, flags and
    // yOffset, all zero-padded by record().
    Bytes out(text.begin(), text.end());
    out.resize(LED::kMatrixTextCapacity, 0);
    const Bytes after = record(rest);
    out.insert(out.end(), after.begin(), after.begin() + 10);
    return out;
}

// Records every send; a commander must send exactly once per call.
struct Capture {
    std::vector<Bytes> sent;
    pelix::internal::LEDCommandSendFunction fn() {
        return [this](LED::LEDCommand& r) { sent.push_back(bytesOf(r)); };
    }
};

class Commanders : public ::testing::Test {
  protected:
    // Declared before led and matrix so that it is built before their initialisers call
    // capture.fn(). Their functions keep a pointer to this member.
    Capture capture;
    LEDCommander led{capture.fn()};
    MatrixCommander matrix{capture.fn()};
};

const LED::AnimationColor kRGB{1, 2, 3};
const std::string kText24 = "ABCDEFGHIJKLMNOPQRSTUVWX";
const std::string kText25 = kText24 + "Y";

TEST_F(Commanders, WholeRecords) {
    // Ids: zone1 0x244F, group1 0xD0E9, seq1 0x183D, logo 0x09B2;
    // animations Fill 0xE2ED, Blink 0xBF70, None 0x3754.
    struct Case {
        const char* name;
        std::function<LED::LEDCommand()> call;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"colour", [&] { return led.SetColor("zone1", kRGB); }, record("02 4F 24 01 02 03")},
        {"group colour", [&] { return led.SetGroupColor("group1", kRGB); },
         record("03 E9 D0 01 02 03")},
        // id, then delay, then colour, then flags (bit 1 oneShot).
        {"unmapped animation, oneShot",
         [&] {
             // Animation{0} maps to no animation and sends None's id 54 37. The 250 ms delay goes
             // out little-endian as FA 00, and oneShot alone gives flags 02.
             return led.SetAnimation("zone1", Animation{0}, {4, 5, 6}, 250ms, false, true);
         },
         record("00 4F 24 54 37 FA 00 04 05 06 02")},
        {"group Fill, reversed, 70000 ms",
         [&] {
             // 70000 ms does not fit in 16 bits and wraps to 70000 - 65536 = 4464 = 0x1170, sent
             // as 70 11. The reversed flag alone gives flags 01.
             return led.SetGroupAnimation("group1", Animation::Fill, {4, 5, 6}, 70000ms, true,
                                          false);
         },
         record("01 E9 D0 ED E2 70 11 04 05 06 01")},
        {"value past the enumeration, -1 ms",
         [&] { return led.SetAnimation("zone1", Animation{27}, kRGB, -1ms, true, true); },
         record("00 4F 24 54 37 FF FF 01 02 03 03")},
        {"Blink, 65535 ms",
         [&] { return led.SetAnimation("zone1", Animation::Blink, kRGB, 65535ms, false, false); },
         record("00 4F 24 70 BF FF FF 01 02 03 00")},
        {"sequence", [&] { return led.SetAnimationSequence("zone1", "seq1"); },
         record("04 4F 24 3D 18")},
        {"group sequence", [&] { return led.SetGroupAnimationSequence("group1", "seq1"); },
         record("05 E9 D0 3D 18")},
        {"bitmap, setColor",
         [&] {
             // Bitmap record: zone id, bitmap id B2 09, colour, then setColor as bit 0 and oneShot
             // as bit 1 of the last byte.
             return matrix.SetBitmap("zone1", "logo", {7, 8, 9}, true, false);
         },
         record("06 4F 24 B2 09 07 08 09 01")},
        {"group bitmap, oneShot",
         [&] {
             return matrix.SetGroupBitmap("group1", "logo", {7, 8, 9}, false, true);
         },
         record("07 E9 D0 B2 09 07 08 09 02")},
        // oneShot byte, colour, direction, text, length, delay, background,
        // font, align, flags, yOffset.
        {"short text",
         [&] {
             // oneShot is the byte just after the zone id. "Hi" is zero-padded to 24 bytes and
             // followed by length 02 and delay FA 00. Every default of the short form travels as
             // zero.
             return matrix.SetText("zone1", "Hi", kRGB, LED::MatrixTextScrollDirection{2}, 250ms,
                                   true);
         },
         record("08 4F 24 01 01 02 03 02", textField("Hi", "02 FA 00"))},
        {"full group text of 24 bytes, no terminator",
         [&] {
             // Text of exactly 24 bytes fills the field with no NUL and is still accepted. yOffset
             // -1 goes out as FF.
             return matrix.SetGroupText("group1", kText24, kRGB, LED::MatrixTextScrollDirection{1},
                                        100ms, false, {4, 5, 6}, LED::MatrixTextFont{3},
                                        LED::MatrixTextAlign{2}, allFlags(), -1);
         },
         record("09 E9 D0 00 01 02 03 01", textField(kText24, "18 64 00 04 05 06 03 02 0F FF"))},
        {"empty text, 70000 ms",
         [&] {
             // Empty text sends length 00, yOffset 127 is 7F, and 70000 ms wraps to 70 11 as in
             // the animation case.
             return matrix.SetText("zone1", "", kRGB, LED::MatrixTextScrollDirection{0}, 70000ms,
                                   false, {0, 0, 0}, LED::MatrixTextFont::Default,
                                   LED::MatrixTextAlign::Default, pelix_matrix_text_flags{}, 127);
         },
         record("08 4F 24 00 01 02 03 00", textField("", "00 70 11 00 00 00 00 00 00 7F"))},
    };

    // Clearing before each case lets the size check catch a call that sends twice or not at all.
    for (const auto& c : cases) {
        capture.sent.clear();
        const Bytes returned = bytesOf(c.call());
        ASSERT_EQ(capture.sent.size(), 1u) << c.name;
        EXPECT_EQ(capture.sent[0], c.expected)
            << c.name << "\n  sent     " << toHex(capture.sent[0]) << "\n  expected "
            << toHex(c.expected);
        EXPECT_EQ(returned, capture.sent[0]) << c.name;
    }
}

// The short overloads must equal the full ones with background {0,0,0}, font 0, align 0, empty
// flags and yOffset 0.
TEST_F(Commanders, ShortTextFormsEqualFullFormsWithDefaults) {
    const auto dir = LED::MatrixTextScrollDirection{4};
    const Bytes shortZone = bytesOf(matrix.SetText("zone1", "hello", kRGB, dir, 30ms, true));
    const Bytes fullZone =
        bytesOf(matrix.SetText("zone1", "hello", kRGB, dir, 30ms, true, {0, 0, 0},
                               LED::MatrixTextFont{0}, LED::MatrixTextAlign{0}, {}, 0));
    EXPECT_EQ(shortZone, fullZone);

    const Bytes shortGroup = bytesOf(matrix.SetGroupText("group1", "hello", kRGB, dir, 30ms, true));
    const Bytes fullGroup =
        bytesOf(matrix.SetGroupText("group1", "hello", kRGB, dir, 30ms, true, {0, 0, 0},
                                    LED::MatrixTextFont{0}, LED::MatrixTextAlign{0}, {}, 0));
    EXPECT_EQ(shortGroup, fullGroup);
    // Group text is record type 9, next to type 8 for zone text.
    EXPECT_EQ(shortGroup[0], 9);
}

TEST_F(Commanders, OverlongTextThrowsAndSendsNothing) {
    const auto dir = LED::MatrixTextScrollDirection{0};
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"zone short", [&] { matrix.SetText("zone1", kText25, kRGB, dir, 1ms, false); }},
        {"zone full",
         [&] {
             matrix.SetText("zone1", kText25, kRGB, dir, 1ms, false, kRGB, LED::MatrixTextFont{0},
                            LED::MatrixTextAlign{0}, {}, 0);
         }},
        {"group short", [&] { matrix.SetGroupText("group1", kText25, kRGB, dir, 1ms, false); }},
        {"group full",
         [&] {
             matrix.SetGroupText("group1", kText25, kRGB, dir, 1ms, false, kRGB,
                                 LED::MatrixTextFont{0}, LED::MatrixTextAlign{0}, {}, 0);
         }},
    };
    // Each form gets the 25-byte text, and a call that returns normally is reported by name. The
    // final check shows that none of the four reached the send function before it threw.
    for (const auto& [name, call] : calls) {
        try {
            call();
            ADD_FAILURE() << name << ": no exception";
        } catch (const std::length_error& e) {
            EXPECT_STREQ(e.what(), "Matrix text exceeds maximum length of 24 characters") << name;
        }
    }
    EXPECT_TRUE(capture.sent.empty());
}

// Only the low 16 bits of the millisecond count are kept, with no clamping. 65536 ms becomes 0,
// 70000 ms becomes 4464, and -1 ms becomes 65535 as the low half of its two's complement.
TEST(CommanderDelay, LowSixteenBits) {
    const std::vector<std::pair<std::chrono::milliseconds, std::uint16_t>> delays = {
        {0ms, 0}, {250ms, 250}, {65535ms, 65535}, {65536ms, 0}, {70000ms, 4464}, {-1ms, 65535},
    };
    for (const auto& [delay, wire] : delays) {
        EXPECT_EQ(pelix::internal::toWireDelay(delay), wire) << delay.count();
    }
}

}  // namespace
