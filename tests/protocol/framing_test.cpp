/*
 * Tests the wire framing stack: COBS on its own, PacketSerial turning packets into zero-delimited
 * COBS frames and back, and TPacket parsing of the 4-byte header and body. FramerTest links a
 * sending framer and a receiving framer through vectors. The sender's write callback records each
 * frame, feed passes bytes to the receiver, and the receiver's packet callback serializes each
 * delivered packet back to raw bytes for comparison. Captured log lines let each refused frame be
 * matched against its error text. Tests built on FramerTest must give every pool slot back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ProtocolTestSupport.hpp"
#include "protocol/COBSEncoder.hpp"
#include "protocol/PacketSerial.hpp"
#include "protocol/PelixTP.hpp"
#include "support/LogCapture.hpp"

using pelix::internal::COBSEncoder;
using pelix::internal::PacketHeader;
using pelix::internal::PacketSerial;
using pelix::internal::PelixTP;
using pelix::internal::TPacket;
using pelix::internal::Transmission::TransmissionType;
using pelix::test::Bytes;
using pelix::test::LogCapture;
using pelix::test::TransmissionRef;

namespace {

using Packet = TPacket<PacketHeader>;
using Framer = PacketSerial<Packet>;

// The buffer is sized by getEncodedBufferSize as an upper bound, then trimmed to the length that
// encode reports.
Bytes encode(const Bytes& in) {
    Bytes out(COBSEncoder().getEncodedBufferSize(in.size()));
    out.resize(COBSEncoder().encode(in.data(), in.size(), out.data()));
    return out;
}

// A wire frame: encoded bytes and the delimiter.
Bytes frameOf(const Bytes& raw) {
    // The encoded bytes contain no zero, so the appended 0x00 can only mean the end of the frame.
    Bytes f = encode(raw);
    f.push_back(0x00);
    return f;
}

// A raw packet: 4-byte header then the body.
Bytes rawPacket(std::uint16_t id, const Bytes& body) {
    // The header is the id in little-endian order, the body length in one byte, and a zero byte;
    // for example, id 0x1234 gives 34 12.
    Bytes raw = {static_cast<std::uint8_t>(id & 0xFF), static_cast<std::uint8_t>(id >> 8),
                 static_cast<std::uint8_t>(body.size()), 0x00};
    raw.insert(raw.end(), body.begin(), body.end());
    return raw;
}

// The fill is capped at the body array's size, so a bodyLength beyond the limit, such as 250, can
// be set without writing past the array.
Packet packetWithBody(std::size_t bodyLength, std::uint8_t fill) {
    Packet p{};
    p.header.bodyLength = static_cast<std::uint8_t>(bodyLength);
    std::fill(p.body, p.body + std::min<std::size_t>(bodyLength, sizeof p.body), fill);
    return p;
}

// {0x11, 0x00} encodes to 02 11 01: the first group holds 0x11 and ends at the zero, and 01 is the
// empty final group. Likewise, 254 ones become 0xFF, the ones, then 0x01 for the empty group that
// follows a full one, 256 bytes in all.
TEST(COBSEncoder, EncodeDecodeTable) {
    const Bytes ones254(254, 0x01);
    Bytes ones254Encoded = {0xFF};
    ones254Encoded.insert(ones254Encoded.end(), ones254.begin(), ones254.end());
    ones254Encoded.push_back(0x01);

    struct Case {
        const char* name;
        Bytes decoded;
        Bytes encoded;
    };
    const std::vector<Case> cases = {
        {"empty", {}, {0x01}},
        {"trailing zero", {0x11, 0x00}, {0x02, 0x11, 0x01}},
        {"only zeros", {0x00, 0x00}, {0x01, 0x01, 0x01}},
        {"254 non-zero bytes close a group at the end", ones254, ones254Encoded},
    };
    const COBSEncoder cobs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode(c.decoded), c.encoded);
        Bytes out(c.encoded.size());
        out.resize(cobs.decode(c.encoded.data(), c.encoded.size(), out.data()));
        EXPECT_EQ(out, c.decoded);
    }
    EXPECT_EQ(ones254Encoded.size(), 256u);
}

// Each of these inputs returns 0. The output has 8 spare bytes, so a decode that strayed would not
// overrun the vector.
TEST(COBSEncoder, MalformedInputDecodesToNothing) {
    const std::vector<Bytes> malformed = {
        {0x05, 0x11},        // code points past the end
        {0x00},              // code byte 0
        {0x02, 0x11, 0x00},  // code byte 0 after a group
        {0xFF, 0x01},        // full group cut short
    };
    const COBSEncoder cobs;
    for (const auto& in : malformed) {
        Bytes out(in.size() + 8);
        EXPECT_EQ(cobs.decode(in.data(), in.size(), out.data()), 0u);
    }
}

// Every case fits n + n/254 + 1. For example, 1000 gives 1000 + 3 + 1 = 1004, and 254 gives 254 +
// 1 + 1 = 256.
TEST(COBSEncoder, EncodedBufferSize) {
    const COBSEncoder cobs;
    const std::vector<std::pair<std::size_t, std::size_t>> cases = {
        {0, 1}, {253, 254}, {254, 256}, {1000, 1004}};
    for (const auto& [n, size] : cases) {
        EXPECT_EQ(cobs.getEncodedBufferSize(n), size) << n;
    }
}

// With n below 254 no full group can arise, so the encoding is always exactly n + 1 bytes.
TEST(COBSEncoder, RandomPacketsEncodeToOneMoreByteWithoutZeroAndDecodeBack) {
    std::mt19937 rng(7);
    const COBSEncoder cobs;
    for (int round = 0; round < 2000; ++round) {
        const std::size_t n = rng() % 254;
        // Half the inputs are zero-heavy, so both group kinds get exercised.
        const unsigned zeroOdds = round % 2 == 0 ? 2 : 50;
        Bytes in(n);
        for (auto& b : in) {
            b = rng() % zeroOdds == 0 ? 0 : static_cast<std::uint8_t>(rng());
        }
        const Bytes enc = encode(in);
        ASSERT_EQ(enc.size(), n + 1);
        ASSERT_EQ(std::count(enc.begin(), enc.end(), 0), 0);
        Bytes dec(enc.size());
        dec.resize(cobs.decode(enc.data(), enc.size(), dec.data()));
        ASSERT_EQ(dec, in);
    }
}

// Framer A sends, framer B receives; B's packets are kept as raw bytes.
class FramerTest : public pelix::test::PoolCheckedTest {
  protected:
    // The receiver turns each delivered packet back into bytes with toBuffer. startReading is
    // needed, since the idle framer below shows that a framer without it delivers nothing.
    FramerTest() {
        sender.setWriteCallback(
            [this](const std::uint8_t* d, std::size_t n) { writes.emplace_back(d, d + n); });
        receiver.setOnNewPacket([this](Packet& p) {
            Bytes raw(pelix::internal::PacketHeader::baseSize() + p.header.bodyLength);
            std::size_t n = 0;
            Packet::toBuffer(p, raw.data(), n);
            raw.resize(n);
            received.push_back(raw);
        });
        receiver.startReading();
    }

    void feed(const Bytes& bytes) { receiver.processReadData(bytes.data(), bytes.size()); }

    COBSEncoder cobs;
    // Both framers share one encoder and take the packet's maximum size as their bound.
    Framer sender{&cobs, Packet::maxPacketSize()};
    Framer receiver{&cobs, Packet::maxPacketSize()};
    std::vector<Bytes> writes;
    std::vector<Bytes> received;
    LogCapture log;
};

// The 7-byte command plus the 12-byte transmission header makes bodyLength 19 (0x13). The 4-byte
// packet header brings it to 23 raw bytes, which encode to 24 and take the delimiter as byte 25.
TEST_F(FramerTest, SevenByteCommandTravelsAsOneTwentyFiveByteFrame) {
    PelixTP<Packet> tp(sender);
    const Bytes command = {0x01, 0x02, 0x4F, 0x24, 0x01, 0x02, 0x03};
    ASSERT_TRUE(tp.sendTransmission(command.data(), command.size(), TransmissionType::Command));

    // Packet {id 0, bodyLength 19} + header {Command, 7, 1 packet, flags 0,
    // version 4, reserved 0} + the command, COBS-encoded and delimited.
    const Bytes expected = {0x01, 0x01, 0x02, 0x13, 0x03, 0x03, 0x07, 0x01, 0x01,
                            0x02, 0x01, 0x01, 0x02, 0x04, 0x01, 0x01, 0x08, 0x01,
                            0x02, 0x4F, 0x24, 0x01, 0x02, 0x03, 0x00};
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], expected);
    EXPECT_EQ(std::count(writes[0].begin(), writes[0].end(), 0), 1);

    // The delivered packet's body is the 12-byte transmission header followed by the command,
    // unchanged.
    feed(writes[0]);
    Bytes header = {0x03, 0x07, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00};
    header.insert(header.end(), command.begin(), command.end());
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], rawPacket(0, header));
}

// A 249-byte body plus the 4-byte header is 253 raw bytes, which encode to 254, then the
// delimiter. A body of 250 is refused with a logged error and nothing is written.
TEST_F(FramerTest, SendRefusesBodiesOverTheBoundAndNeedsAWriteCallback) {
    sender.send(packetWithBody(249, 0xAB));
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].size(), 255u);  // 254 encoded bytes and the delimiter
    EXPECT_EQ(writes[0], frameOf(rawPacket(0, Bytes(249, 0xAB))));

    sender.send(packetWithBody(250, 0xAB));
    EXPECT_EQ(writes.size(), 1u);
    EXPECT_TRUE(log.contains("ERROR - PacketSerial: Packet body too large: 250 > 249"));

    sender.setWriteCallback(nullptr);
    sender.send(packetWithBody(3, 0x01));
    EXPECT_TRUE(log.contains("ERROR - PacketSerial: Write callback not set"));
}

// A lead is one more 0x00 before the next frame that goes out whole (owed
// again while writes fail), the largest frame included; a receiver holding
// the head of a frame cut short drops it there and takes the frame.
TEST_F(FramerTest, ALeadEndsACutFrameBeforeTheNextFrame) {
    // The first write fails and the next two succeed. The lead stays owed after the failure, so
    // write 1 carries it again, and write 2 goes out bare.
    std::vector<bool> results = {false, true, true};
    sender.setReportingWriteCallback([&](const std::uint8_t* d, std::size_t n, Framer::Deadline) {
        writes.emplace_back(d, d + n);
        const bool ok = results.front();
        results.erase(results.begin());
        return ok;
    });
    const Bytes frame = frameOf(rawPacket(0, Bytes(249, 0xAB)));
    sender.leadWithDelimiter();
    for (int i = 0; i < 3; ++i) {
        sender.send(packetWithBody(249, 0xAB));
    }
    ASSERT_EQ(writes.size(), 3u);
    const Bytes led = pelix::test::cat({Bytes{0x00}, frame});
    EXPECT_EQ(writes[0], led);
    EXPECT_EQ(writes[1], led) << "the lead of a failed write is still owed";
    EXPECT_EQ(writes[2], frame);

    // Without a delimiter the receiver keeps these 100 bytes. The 0x00 lead of writes[1] then ends
    // them as a frame that is dropped, and the full frame after it is delivered as the only
    // packet.
    feed(Bytes(frame.begin(), frame.begin() + 100));  // a frame cut short
    feed(writes[1]);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], rawPacket(0, Bytes(249, 0xAB)));
}

TEST_F(FramerTest, FramesSurviveChunkingAndBytesBeforeStartAreDropped) {
    // This framer never had startReading called, so even a whole frame yields no packet.
    Framer idle(&cobs, Packet::maxPacketSize());
    int idleCount = 0;
    idle.setOnNewPacket([&](Packet&) { ++idleCount; });
    const Bytes frame = frameOf(rawPacket(5, {1, 2, 3, 0, 4}));
    idle.processReadData(frame.data(), frame.size());
    EXPECT_EQ(idleCount, 0);

    // One frame over three chunks, then an empty frame (0x00 0x00).
    feed(Bytes(frame.begin(), frame.begin() + 3));
    feed(Bytes(frame.begin() + 3, frame.begin() + 6));
    EXPECT_TRUE(received.empty());
    feed(Bytes(frame.begin() + 6, frame.end()));
    // The lone 0x00 after the delimiter is an empty frame, which delivers nothing.
    feed({0x00});
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], rawPacket(5, {1, 2, 3, 0, 4}));
}

// Although the frame runs 44 bytes past the receive buffer, the overflow at index 256 is logged
// once; the frame is dropped at its delimiter.
TEST_F(FramerTest, OverlongFrameIsDroppedUpToItsDelimiter) {
    feed(Bytes(300, 0x11));
    feed({0x00});
    EXPECT_EQ(log.count("tmpPacketBuffer overflow: idx=256"), 1u);
    EXPECT_TRUE(received.empty());

    // The tail of an over-long frame is no frame of its own, even when it
    // looks like one; the frame after the delimiter is.
    const Bytes good = frameOf(rawPacket(1, {9}));
    Bytes overlong(257, 0x11);
    overlong.insert(overlong.end(), good.begin(), good.end());
    // With the full cut, the overflow occurs in the first chunk; with the cut at 100, it occurs in
    // the second. Either way the embedded good frame is discarded, its closing 0x00 ends the
    // over-long frame, and feeding good again delivers exactly one packet.
    for (const std::size_t cut : {overlong.size(), std::size_t{100}}) {
        SCOPED_TRACE(cut);
        log.clear();
        received.clear();
        feed(Bytes(overlong.begin(), overlong.begin() + static_cast<std::ptrdiff_t>(cut)));
        feed(Bytes(overlong.begin() + static_cast<std::ptrdiff_t>(cut), overlong.end()));
        EXPECT_TRUE(received.empty());
        EXPECT_EQ(log.count("tmpPacketBuffer overflow: idx=256"), 1u);
        feed(good);
        EXPECT_EQ(received.size(), 1u);
    }
}

// bodyLength is 1, so 0x42 is the body and 0x99 is discarded without an error.
TEST_F(FramerTest, BytesAfterTheBodyAreIgnored) {
    feed(frameOf({0x04, 0x00, 1, 0x00, 0x42, 0x99}));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], rawPacket(4, {0x42}));
}

// However the stream is cut, into one chunk far larger than anything the
// framer holds, into serial-port reads or into single bytes, the same packets
// come out, and damaged frames between them cost only themselves.
TEST_F(FramerTest, ChunksOfAnySizeGiveTheSamePackets) {
    std::mt19937 rng(11);
    Bytes wire;
    std::vector<Bytes> expected;
    for (std::uint16_t id = 0; id < 120; ++id) {
        // Body lengths id * 37 % 250 range over 0..249, and about one byte in five is zero.
        Bytes body(static_cast<std::size_t>(id) * 37 % 250);
        for (auto& b : body) {
            b = rng() % 5 == 0 ? 0 : static_cast<std::uint8_t>(rng());
        }
        const Bytes raw = rawPacket(id, body);
        const Bytes frame = frameOf(raw);
        wire.insert(wire.end(), frame.begin(), frame.end());
        expected.push_back(raw);
        // Ids 7, 47 and 87 each add an empty frame, an over-long frame and a malformed one, which
        // is why three overflow lines are expected.
        if (id % 40 == 7) {
            wire.push_back(0x00);                // empty frame
            wire.insert(wire.end(), 300, 0x22);  // over-long frame
            wire.push_back(0x00);
            wire.insert(wire.end(), {0x05, 0x11, 0x00});  // malformed frame
        }
    }
    ASSERT_GT(wire.size(), 4 * 4096u);

    struct Chunking {
        const char* name;
        std::function<std::size_t()> next;
    };
    const std::vector<Chunking> chunkings = {
        {"one chunk", [&] { return wire.size(); }},
        {"512-byte reads", [] { return std::size_t{512}; }},
        {"byte by byte", [] { return std::size_t{1}; }},
        {"random sizes", [&] { return std::size_t{1} + rng() % 700; }},
    };
    for (const auto& c : chunkings) {
        SCOPED_TRACE(c.name);
        received.clear();
        log.clear();
        for (std::size_t at = 0; at < wire.size();) {
            const std::size_t n = std::min(c.next(), wire.size() - at);
            receiver.processReadData(wire.data() + at, n);
            at += n;
        }
        EXPECT_EQ(received, expected);
        // Each chunking meets the same three over-long frames. No chunk size, not even the whole
        // wire at once, overflows the ring.
        EXPECT_EQ(log.count("tmpPacketBuffer overflow: idx=256"), 3u);
        EXPECT_EQ(log.count("Ring overflow"), 0u);
    }
}

TEST_F(FramerTest, MalformedFramesAreNeverDelivered) {
    // 0xFF followed by 254 ones is 255 encoded bytes that decode to 254 bytes, one more than the
    // 253 allowed (4 + 249). The closed form adds 0x01 for 256 encoded bytes and still decodes to
    // 254.
    Bytes longest = {0xFF};  // one full group: 254 decoded bytes
    longest.insert(longest.end(), 254, 0x01);
    Bytes longestClosed = longest;  // 256 encoded bytes
    longestClosed.push_back(0x01);

    struct Case {
        const char* name;
        Bytes encoded;  // without the delimiter
        const char* line;
    };
    // Bad COBS decodes to nothing, so it is reported as too small for a header. A bodyLength of
    // 255 with one byte present is refused for its size, not for missing bytes.
    const std::vector<Case> cases = {
        {"255 encoded bytes", longest, "Frame too long: 254 decoded bytes > 253"},
        {"256 encoded bytes", longestClosed, "Frame too long: 254 decoded bytes > 253"},
        {"bad COBS", {0x05, 0x11}, "Packet: Buffer is too small to contain packet header"},
        {"0 bytes", encode({}), "Packet: Buffer is too small to contain packet header"},
        {"1 byte", encode({0x00}), "Packet: Buffer is too small to contain packet header"},
        {"3 bytes", encode({0x00, 0x00, 0x00}),
         "Packet: Buffer is too small to contain packet header"},
        {"body shorter than bodyLength", encode({0x00, 0x00, 10, 0x00, 1, 2, 3}),
         "Packet: Buffer is too small to contain packet body"},
        {"bodyLength over 249", encode(rawPacket(0, Bytes(250, 0x07))),
         "Packet: Packet body is too large: 250 > 249"},
        {"bodyLength 255 with few bytes", encode({0x00, 0x00, 255, 0x00, 1}),
         "Packet: Packet body is too large: 255 > 249"},
    };
    const Bytes good = frameOf(rawPacket(7, {0x42}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        received.clear();
        Bytes frame = c.encoded;
        frame.push_back(0x00);
        feed(frame);
        EXPECT_TRUE(received.empty());
        EXPECT_TRUE(log.contains(c.line)) << (log.lines().empty() ? "" : log.lines()[0]);
        // After each refused frame, the next good frame is delivered intact.
        feed(good);  // the framer recovers at the next frame
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0], rawPacket(7, {0x42}));
    }
}

// fromBuffer still fills what it can from short input. Here that is id 1 and bodyLength 10, with
// the three bytes that are present copied and the rest of the body zero.
TEST(TPacket, FromBufferKeepsOnlyThePresentBytes) {
    LogCapture log;
    const Bytes shortBody = {0x01, 0x00, 10, 0x00, 0xA1, 0xA2, 0xA3};
    Packet p = Packet::fromBuffer(shortBody.data(), shortBody.size());
    EXPECT_TRUE(log.contains("Buffer is too small to contain packet body"));
    EXPECT_EQ(p.header.id, 1);
    EXPECT_EQ(p.header.bodyLength, 10);
    EXPECT_EQ(Bytes(p.body, p.body + 5), Bytes({0xA1, 0xA2, 0xA3, 0, 0}));

    const Bytes partialHeader = {0x34, 0x12};
    // Two bytes give only the id, read little-endian as 0x1234, and bodyLength stays 0.
    p = Packet::fromBuffer(partialHeader.data(), partialHeader.size());
    EXPECT_TRUE(log.contains("Buffer is too small to contain packet header"));
    EXPECT_EQ(p.header.id, 0x1234);
    EXPECT_EQ(p.header.bodyLength, 0);

    const Bytes good = rawPacket(9, {1, 2});
    Packet parsed{};
    log.clear();
    // A complete packet parses to true and logs nothing.
    EXPECT_TRUE(Packet::parse(good.data(), good.size(), parsed));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(parsed.header.bodyLength, 2);
}

}  // namespace
