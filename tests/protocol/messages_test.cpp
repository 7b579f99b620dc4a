/*
 * Checks the request, command and file message builders byte for byte. Each table case pairs a
 * builder call with a hand-written hex sequence, and a mismatch prints both sequences in hex under
 * the case name. The expected bytes show the shared rules: a leading type byte (and a second byte
 * for commands), multi-byte integers low byte first, and fixed text fields cut to leave room for a
 * zero byte and then padded with zeros. Two more tests check that a transfer path is read no
 * further than its field, and that very large payloads are still built whole.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/CommandBuilder.hpp"
#include "protocol/FilesBuilder.hpp"
#include "protocol/RequestBuilder.hpp"
#include "support/Bytes.hpp"

namespace {

using pelix::internal::Command::CommandBuilder;
using pelix::internal::Command::CommandHeader;
using pelix::internal::Files::FilesBuilder;
using pelix::internal::Files::FileType;
using pelix::internal::Request::HostConnectionSource;
using pelix::internal::Request::RequestBuilder;
using pelix::internal::Request::RequestType;
using pelix::test::Bytes;
using pelix::test::cat;
using pelix::test::fromHex;
using pelix::test::toHex;
namespace LED = pelix::internal::Command::LED;

// Returns n copies of value; the tables use it for the zero padding of fixed fields and for filler
// runs.
Bytes fill(std::size_t n, std::uint8_t value) {
    return Bytes(n, value);
}

// Returns the characters of s as bytes with no terminating zero, so a cut field's zero byte has to
// be added separately in the expected data.
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Builds the matrix text flags struct field by field. In the expected bytes flag0 lands in the
// lowest bit, so flags(false, true, false, true, 0) appears as 0x0A.
pelix_matrix_text_flags flags(bool f0, bool f1, bool f2, bool f3, std::uint8_t reserved) {
    pelix_matrix_text_flags f{};
    f.flag0 = f0;
    f.flag1 = f1;
    f.flag2 = f2;
    f.flag3 = f3;
    // Only the low four bits of the argument are kept.
    f.reserved = reserved & 0x0F;
    return f;
}

// 30 bytes is longer than the 23 text bytes that the assigned-id and matrix-text fields keep, so
// the builders must cut it.
const std::string kAlphabet30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";  // 30 bytes
// 40 bytes is longer than the 32-byte meta field of a transfer, which keeps 31 path bytes and a
// zero.
const std::string kPath40 = "/config/very/long/path/to/some/file.json";

// One table row: built is what the builder returned, expected is the hand-written bytes, and name
// labels the failure output.
struct Case {
    const char* name;
    Bytes built;
    Bytes expected;
};

TEST(MessageBuilders, ByteExact) {
    const Bytes frame = fromHex("AA BB CC");
    // 100 bytes numbered 1 to 100; the size 100 shows up as 64 00 00 00 in the send-config header.
    Bytes config(100);
    for (std::size_t i = 0; i < config.size(); ++i) {
        config[i] = static_cast<std::uint8_t>(i + 1);
    }
    const Bytes pixels = fromHex("10 20 30 40");
    // 40 bytes, longer than the 32-byte meta field, to show that build cuts the meta but keeps the
    // caller's size.
    const std::string meta40(40, 'm');
    // Shared by the generic request and command build cases. The null-body cases pass the same
    // length 3 and expect the body to be left out.
    const std::uint8_t body[3] = {9, 8, 7};

    const LED::AnimationColor rgb{0x11, 0x22, 0x33};
    const LED::AnimationColor bg{0x44, 0x55, 0x66};

    // Worked values: 16909060 is 0x01020304, hence 04 03 02 01. The animation delay 250 is FA 00
    // and comes before the colour. A direct buffer carries the zone, then length 3 as 03 00, then
    // 0x80 when delta is true and 0x00 otherwise. Matrix text stores length 23 as 0x17 and -1 as
    // FF. The send-config header is type 01 followed by size 100 as 64 00 00 00.
    const std::vector<Case> cases = {
        // Requests: type, id low byte first, then the argument.
        {"status", RequestBuilder::buildStatus(16909060), fromHex("01 04 03 02 01")},
        {"handshake", RequestBuilder::buildHandshake(7, HostConnectionSource::Library),
         fromHex("00 07 00 00 00 02")},
        {"module data", RequestBuilder::buildModuleData(1, 0x1234),
         fromHex("08 01 00 00 00 34 12")},
        {"module status", RequestBuilder::buildModuleStatus(2, 0xABCD),
         fromHex("07 02 00 00 00 CD AB")},
        {"channel status", RequestBuilder::buildLEDChannelStatus(3, 0x0102),
         fromHex("09 03 00 00 00 02 01")},
        {"zone status", RequestBuilder::buildLEDZoneStatus(4, 0x0304),
         fromHex("0A 04 00 00 00 04 03")},
        {"product sku", RequestBuilder::buildProductSKU(0xFFFFFFFF), fromHex("02 FF FF FF FF")},
        {"serial number", RequestBuilder::buildProductSerialNumber(5), fromHex("03 05 00 00 00")},
        {"config hash", RequestBuilder::buildConfigHash(6), fromHex("04 06 00 00 00")},
        {"assigned id request", RequestBuilder::buildAssignedId(7), fromHex("05 07 00 00 00")},
        {"faults", RequestBuilder::buildFaults(8), fromHex("06 08 00 00 00")},
        {"latest event", RequestBuilder::buildLatestEvent(9), fromHex("0B 09 00 00 00")},
        {"event flags", RequestBuilder::buildEventFlags(10), fromHex("0C 0A 00 00 00")},
        {"config full", RequestBuilder::buildConfigFull(0x01020304), fromHex("0D 04 03 02 01")},
        {"request build, body", RequestBuilder::build(RequestType::Faults, 1, body, 3),
         fromHex("06 01 00 00 00 09 08 07")},
        {"request build, null body", RequestBuilder::build(RequestType::Faults, 1, nullptr, 3),
         fromHex("06 01 00 00 00")},

        // System commands.
        {"clear status flag", CommandBuilder::buildClearStatusFlag(0x80000001),
         fromHex("00 00 01 00 00 80")},
        {"restart", CommandBuilder::buildRestartDevice(), fromHex("00 02 00 00")},
        {"assigned id cut", CommandBuilder::buildSetAssignedId(kAlphabet30),
         cat({fromHex("00 01"), text(kAlphabet30.substr(0, 23)), fill(1, 0)})},
        {"assigned id short", CommandBuilder::buildSetAssignedId("ab"),
         cat({fromHex("00 01 61 62"), fill(22, 0)})},
        {"assigned id empty", CommandBuilder::buildSetAssignedId(""),
         cat({fromHex("00 01"), fill(24, 0)})},
        {"command build, body", CommandBuilder::build(CommandHeader{1, 2}, body, 3),
         fromHex("01 02 09 08 07")},
        {"command build, zero length", CommandBuilder::build(CommandHeader{0, 2}, body, 0),
         fromHex("00 02")},

        // Direct buffer: zone, length, flags, frame bytes.
        {"direct buffer delta", CommandBuilder::buildSetDirectBuffer(0x0102, frame.data(), 3, true),
         fromHex("01 0A 02 01 03 00 80 AA BB CC")},
        {"direct buffer full", CommandBuilder::buildSetDirectBuffer(0x0102, frame.data(), 3, false),
         fromHex("01 0A 02 01 03 00 00 AA BB CC")},
        {"direct buffer null data", CommandBuilder::buildSetDirectBuffer(0x0102, nullptr, 3, true),
         fromHex("01 0A 02 01 03 00 80")},

        // LED commands: delay comes before the colour in animations.
        {"set colour", CommandBuilder::buildSetColor(0x244F, {1, 2, 3}),
         fromHex("01 02 4F 24 01 02 03")},
        {"set colour group", CommandBuilder::buildSetColorGroup(0x0A0B, {1, 2, 3}),
         fromHex("01 03 0B 0A 01 02 03")},
        {"set animation", CommandBuilder::buildSetAnimation(0x0102, 0xE2ED, rgb, 250, true, false),
         fromHex("01 00 02 01 ED E2 FA 00 11 22 33 01")},
        {"set animation group",
         CommandBuilder::buildSetAnimationGroup(0x0102, 0x3754, rgb, 0xFFFF, false, true),
         fromHex("01 01 02 01 54 37 FF FF 11 22 33 02")},
        {"set sequence", CommandBuilder::buildSetAnimationSequence(0x0102, 0x0304),
         fromHex("01 04 02 01 04 03")},
        {"set sequence group", CommandBuilder::buildSetAnimationSequenceGroup(0x0102, 0x0304),
         fromHex("01 05 02 01 04 03")},
        {"set bitmap", CommandBuilder::buildSetBitmap(0x0102, 0x0304, rgb, true, true),
         fromHex("01 06 02 01 04 03 11 22 33 03")},
        {"set bitmap group", CommandBuilder::buildSetBitmapGroup(0x0102, 0x0304, rgb, false, false),
         fromHex("01 07 02 01 04 03 11 22 33 00")},
        // 30-byte text: 23 bytes, a NUL, length 23; every field in place.
        {"matrix text cut",
         CommandBuilder::buildSetMatrixText(0x0102, kAlphabet30, rgb,
                                            LED::MatrixTextScrollDirection{3}, 0x1234, true, bg,
                                            LED::MatrixTextFont{5}, LED::MatrixTextAlign{6},
                                            flags(true, true, true, true, 0xF), -1),
         cat({fromHex("01 08 02 01 01 11 22 33 03"), text(kAlphabet30.substr(0, 23)), fill(1, 0),
              fromHex("17 34 12 44 55 66 05 06 0F FF")})},
        {"matrix text group short",
         CommandBuilder::buildSetMatrixTextGroup(
             0x0102, "Hi", rgb, LED::MatrixTextScrollDirection{0}, 100, false, bg,
             LED::MatrixTextFont::Default, LED::MatrixTextAlign::Default,
             flags(false, true, false, true, 0), 5),
         cat({fromHex("01 09 02 01 00 11 22 33 00 48 69"), fill(22, 0),
              fromHex("02 64 00 44 55 66 00 00 0A 05")})},

        // Files: type, size, 32 meta bytes, data.
        {"send config", FilesBuilder::buildSendConfig(config.data(), config.size()),
         cat({fromHex("01 64 00 00 00"), fill(32, 0), config})},
        {"transfer long path",
         FilesBuilder::buildTransfer(kPath40.c_str(), pixels.data(), pixels.size()),
         cat({fromHex("00 04 00 00 00"), text(kPath40.substr(0, 31)), fill(1, 0), pixels})},
        {"transfer one-byte path", FilesBuilder::buildTransfer("a", nullptr, 0),
         cat({fromHex("00 00 00 00 00 61"), fill(31, 0)})},
        {"transfer null path", FilesBuilder::buildTransfer(nullptr, pixels.data(), 2),
         cat({fromHex("00 02 00 00 00"), fill(32, 0), fromHex("10 20")})},
        {"set pixel buffer",
         FilesBuilder::buildSetPixelBuffer(0x0102, 0x0304, pixels.data(), pixels.size()),
         cat({fromHex("02 04 00 00 00 02 01 04 03"), fill(28, 0), pixels})},
        // Meta longer than its field is cut at 32 bytes; size is the caller's.
        {"file build, long meta",
         FilesBuilder::build(FileType::SendConfig, 0x01020304, meta40.data(), meta40.size(),
                             pixels.data(), 1),
         cat({fromHex("01 04 03 02 01"), fill(32, 'm'), fromHex("10")})},
        {"file build, null data",
         FilesBuilder::build(FileType::Transfer, 9, nullptr, 32, nullptr, 9),
         cat({fromHex("00 09 00 00 00"), fill(32, 0)})},
    };

    // EXPECT rather than ASSERT, so every failing case is reported in one run.
    for (const auto& c : cases) {
        EXPECT_EQ(c.built, c.expected)
            << c.name << "\n  built    " << toHex(c.built) << "\n  expected " << toHex(c.expected);
    }
}

TEST(MessageBuilders, TransferPathNeedNotBeTerminatedWithinItsField) {
    // Only 31 bytes of the path may be read; under ASan an over-read of this
    // unterminated array is reported.
    char path[31];
    std::fill(std::begin(path), std::end(path), 'p');
    // Null data with length 0 leaves only the type, the size and the 32 meta bytes.
    const Bytes msg = FilesBuilder::buildTransfer(path, nullptr, 0);
    // 37 is one type byte, four size bytes and the 32-byte meta field.
    ASSERT_EQ(msg.size(), 37u);
    // Offsets 5 to 35 hold the 31 path bytes copied unchanged.
    EXPECT_EQ(Bytes(msg.begin() + 5, msg.begin() + 36), fill(31, 'p'));
    // The last meta byte is zero even though the source array has no terminator, so the builder
    // writes it itself.
    EXPECT_EQ(msg[36], 0);
}

// 0xFFFF is the largest length the two-byte direct-buffer length field can hold.
TEST(MessageBuilders, OversizedMessagesAreStillBuilt) {
    // The transmission layer refuses these; the builders don't cut them.
    const Bytes big(0xFFFF, 0x5A);
    // 37 bytes of type, size and meta come before the 65535 data bytes.
    EXPECT_EQ(FilesBuilder::buildSendConfig(big.data(), big.size()).size(), 37u + 0xFFFF);
    const Bytes msg = CommandBuilder::buildSetDirectBuffer(1, big.data(), 0xFFFF, false);
    // Seven bytes come before the frame data: two header bytes, the zone in two, the length in two
    // and the flag byte.
    ASSERT_EQ(msg.size(), 7u + 0xFFFF);
    // The length 0xFFFF sits at offsets 4 and 5.
    EXPECT_EQ(msg[4], 0xFF);
    EXPECT_EQ(msg[5], 0xFF);
}

}  // namespace
