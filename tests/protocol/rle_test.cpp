/*
 * Checks RLECompressor at two levels. The first is the raw encoder and decoder on byte buffers of
 * a given capacity. The second is compress and decompress on pooled transmissions, which swap in a
 * new transmission only when that succeeds. The tables show the format: 0xFF n v is a run of n + 4
 * copies of v, at most 130; 0xFE n is followed by n + 1 literal bytes, at most 125; any other byte
 * stands for itself. The decoder is also fed malformed and capped input, and shouldCompress is
 * checked against its sampling of byte pairs.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ProtocolTestSupport.hpp"
#include "protocol/RLECompressor.hpp"
#include "support/LogCapture.hpp"

using pelix::internal::RLECompressor;
using pelix::internal::Transmission::Transmission;
using pelix::internal::Transmission::TransmissionType;
using pelix::test::Bytes;
using pelix::test::LogCapture;
using pelix::test::payloadOf;
using pelix::test::TransmissionRef;

namespace {

// Encodes into an outCap-byte buffer and shrinks it to the length returned, so a return of 0
// leaves it empty.
Bytes compressed(const Bytes& in, std::size_t outCap = 4096) {
    Bytes out(outCap);
    out.resize(RLECompressor::compressToBuffer(in.data(), in.size(), out.data(), outCap));
    return out;
}

// Decodes the same way; the default 4096 covers every payload the tables use.
Bytes expanded(const Bytes& in, std::size_t outCap = 4096) {
    Bytes out(outCap);
    out.resize(RLECompressor::decompressToBuffer(in.data(), in.size(), out.data(), outCap));
    return out;
}

// Joins the parts in order.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

TEST(RLECodec, EncodingTable) {
    struct Case {
        const char* name;
        Bytes data;
        Bytes encoded;
    };
    // Worked values: 32 zeros is FF 1C 00, since 0x1C is 28 and runs add 4. 200 bytes become a run
    // of 130 and one of 70 (0x42 + 4). 131 bytes leave one byte over, which is written raw. A lone
    // FE or FF must go in a literal block so it is not read as a token. Three equal bytes, even at
    // the end, stay in a literal because runs start at four.
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"32 zeros", Bytes(32, 0x00), {0xFF, 0x1C, 0x00}},
        {"short literal", {0x61, 0x62, 0x63}, {0xFE, 0x02, 0x61, 0x62, 0x63}},
        {"run of four", Bytes(4, 0x61), {0xFF, 0x00, 0x61}},
        {"run then raw byte", concat({Bytes(4, 0x61), {0x62}}), {0xFF, 0x00, 0x61, 0x62}},
        {"run of three stays literal",
         concat({Bytes(3, 0x61), {0x62}}),
         {0xFE, 0x03, 0x61, 0x61, 0x61, 0x62}},
        {"lone FE", {0xFE}, {0xFE, 0x00, 0xFE}},
        {"lone FF", {0xFF}, {0xFE, 0x00, 0xFF}},
        {"run of FF", Bytes(5, 0xFF), {0xFF, 0x01, 0xFF}},
        {"130", Bytes(130, 0x61), {0xFF, 0x7E, 0x61}},
        {"131", Bytes(131, 0x61), {0xFF, 0x7E, 0x61, 0x61}},
        {"200", Bytes(200, 0x61), {0xFF, 0x7E, 0x61, 0xFF, 0x42, 0x61}},
        {"run at the end stays in the literal",
         {0x01, 0x02, 0x03, 0x03, 0x03},
         {0xFE, 0x04, 0x01, 0x02, 0x03, 0x03, 0x03}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is checked both ways, so its encoding must also decode back.
        EXPECT_EQ(compressed(c.data), c.encoded);
        EXPECT_EQ(expanded(c.encoded), c.data);
    }

    // Literal blocks hold at most 125 bytes.
    Bytes distinct(126);
    for (std::size_t i = 0; i < distinct.size(); ++i) {
        distinct[i] = static_cast<std::uint8_t>(i);
    }
    // 126 distinct bytes give a literal block of 125 (count 124) and then the last byte raw, 128
    // bytes in all.
    const Bytes enc = compressed(distinct);
    ASSERT_EQ(enc.size(), 127u + 1u);
    EXPECT_EQ(enc[0], 0xFE);
    EXPECT_EQ(enc[1], 124);
    EXPECT_EQ(enc[127], 125);  // the 126th byte, raw
}

TEST(RLECodec, DecoderTakesMalformedInputAsFarAsItGoes) {
    struct Case {
        const char* name;
        Bytes encoded;
        std::size_t outCap;
        Bytes data;
    };
    // A token with too few bytes after it is output as raw bytes. A count that overflows a byte
    // once its offset is added gives an empty block, so the next byte is read as data. Output
    // stops at the capacity wherever that falls.
    const std::vector<Case> cases = {
        {"FF among the last two bytes is raw", {0x61, 0xFF}, 4096, {0x61, 0xFF}},
        {"FF 00 at the end", {0xFF, 0x00}, 4096, {0xFF, 0x00}},
        {"FE at the end is raw", {0xFE}, 4096, {0xFE}},
        {"short literal is cut", {0xFE, 0x05, 0x61, 0x62}, 4096, {0x61, 0x62}},
        {"run count wraps to zero", {0xFF, 0xFC, 0x41, 0x42}, 4096, {0x42}},
        {"literal count wraps to zero", {0xFE, 0xFF, 0x43}, 4096, {0x43}},
        {"output is capped inside a run", {0xFF, 0x7E, 0x61}, 10, Bytes(10, 0x61)},
        {"output is capped inside a literal", {0xFE, 0x02, 1, 2, 3}, 2, {1, 2}},
        {"output is capped at raw bytes", {1, 2, 3}, 2, {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(expanded(c.encoded, c.outCap), c.data);
    }
}

TEST(RLECodec, EncodingThatDoesNotFitAnswersZero) {
    const Bytes run(130, 0x61);
    // A 130-run needs exactly 3 bytes. With room for less, or two runs (6 bytes) in 5, or a 3-byte
    // literal (5 bytes) in 4, the encoder returns 0 rather than a partial encoding.
    EXPECT_EQ(compressed(run, 3), Bytes({0xFF, 0x7E, 0x61}));
    EXPECT_TRUE(compressed(run, 2).empty());
    const Bytes twoRuns(200, 0x61);
    EXPECT_TRUE(compressed(twoRuns, 5).empty());
    const Bytes literal = {1, 2, 3};
    EXPECT_TRUE(compressed(literal, 4).empty());
}

TEST(RLECodec, SamplingDecidesWhetherToCompress) {
    // 512 bytes whose sampled pairs (offsets 0, 8, ... 504) all differ;
    // makeEqual(k) makes the first k of the 64 sampled pairs equal.
    const auto makeEqual = [](std::size_t k) {
        // Byte i holds the low byte of i, so neighbours always differ, even past 255.
        Bytes d(512);
        for (std::size_t i = 0; i < d.size(); ++i) {
            d[i] = static_cast<std::uint8_t>(i);
        }
        for (std::size_t s = 0; s < k; ++s) {
            // Copies the first byte of the sampled pair at offset 8s into its neighbour.
            d[8 * s + 1] = d[8 * s];
        }
        return d;
    };
    struct Case {
        const char* name;
        Bytes data;
        bool compress;
    };
    // Data under 32 bytes is never compressed, and more than 16 of the 64 sampled pairs must be
    // equal. The 1024-byte case has equal pairs only from byte 507 on, and the expectation is that
    // these are not counted.
    const std::vector<Case> cases = {
        {"31 zeros", Bytes(31, 0), false},
        {"32 zeros", Bytes(32, 0), true},
        {"16 of 64 pairs equal", makeEqual(16), false},
        {"17 of 64 pairs equal", makeEqual(17), true},
        {"equal pairs only past byte 506",
         [] {
             Bytes d(1024);
             for (std::size_t i = 0; i < 507; ++i) {
                 d[i] = static_cast<std::uint8_t>(i);
             }
             return d;
         }(),
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RLECompressor::shouldCompress(c.data.data(), c.data.size()), c.compress)
            << c.name;
    }
}

TEST(RLECodec, RoundTripOfRandomData) {
    std::mt19937 rng(11);
    for (int round = 0; round < 600; ++round) {
        // Lengths 0 to 4084, the largest payload.
        const std::size_t len = rng() % 4085;
        Bytes data;
        // Mix plain random bytes, long runs and runs of the token bytes.
        while (data.size() < len) {
            // Every third round uses only single random bytes; other rounds also add runs up to
            // 300 long, some of them of 0xFE or 0xFF.
            const unsigned kind = round % 3 == 0 ? 0 : rng() % 3;
            const auto value = static_cast<std::uint8_t>(kind == 2 ? 0xFE + rng() % 2 : rng());
            const std::size_t run = kind == 0 ? 1 : 1 + rng() % 300;
            // Each run is trimmed to the length still needed.
            data.insert(data.end(), std::min(run, len - data.size()), value);
        }
        const Bytes enc = compressed(data);
        // A zero-length encoding of nonempty data means it did not fit in 4096 bytes.
        if (enc.empty() && !data.empty()) {
            continue;  // did not fit; compress would not use it
        }
        // ASSERT, so the first failing round stops the test.
        ASSERT_EQ(expanded(enc), data) << "round " << round;
    }
}

class RLETransmissionTest : public pelix::test::PoolCheckedTest {
  protected:
    LogCapture log;
};

TEST_F(RLETransmissionTest, CompressReplacesOnlyWhenItPays) {
    // 31 bytes are never compressed.
    Transmission* small = Transmission::build(TransmissionType::File, nullptr, 31, 1);
    TransmissionRef kept(RLECompressor::compress(small));
    // Under 32 bytes compress returns the same pointer.
    EXPECT_EQ(kept.get(), small);

    Transmission* zeros = Transmission::build(TransmissionType::File, nullptr, 32, 3);
    // A copy of the 12-byte header, so one byte can be changed and written back.
    Bytes head(zeros->getBuffer(), zeros->getBuffer() + 12);
    head[9] = 0x5A;  // reserved bytes travel along
    std::copy(head.begin(), head.end(), zeros->getBufferMutable());
    TransmissionRef packed(RLECompressor::compress(zeros));
    // A new transmission replaces the old one.
    ASSERT_NE(packed.get(), zeros);
    const auto header = packed->getHeader();
    // The 3 token bytes FF 1C 00 become the new dataLength, while packetCount keeps the value
    // given to build.
    EXPECT_EQ(header->dataLength, 3u);
    EXPECT_TRUE(header->compressed());
    EXPECT_EQ(header->packetCount, 3);
    EXPECT_EQ(header->reserved[0], 0x5A);
    EXPECT_EQ(payloadOf(*packed), Bytes({0xFF, 0x1C, 0x00}));

    // Pairs of equal bytes pass the sampling, but their encoding does not fit
    // 4096 bytes: sent as they are rather than truncated.
    Bytes pairs(4084);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        // Each value appears twice, so every sampled pair is equal. Pairs of two never form a run,
        // though, so 4084 bytes become 33 literal blocks with 66 extra bytes, 4150 in all, which
        // is past 4096.
        pairs[i] = static_cast<std::uint8_t>(i / 2);
    }
    ASSERT_TRUE(RLECompressor::shouldCompress(pairs.data(), pairs.size()));
    Transmission* raw = Transmission::build(TransmissionType::File, pairs.data(), pairs.size(), 1);
    TransmissionRef sent(RLECompressor::compress(raw));
    // The original is kept, with its length and flag untouched.
    EXPECT_EQ(sent.get(), raw);
    EXPECT_EQ(sent->getHeader()->dataLength, 4084u);
    EXPECT_FALSE(sent->getHeader()->compressed());

    // Null in, null out.
    EXPECT_EQ(RLECompressor::compress(nullptr), nullptr);
}

TEST_F(RLETransmissionTest, DecompressRestoresThePayload) {
    Bytes data(4084, 0x00);
    data[100] = 7;
    Transmission* t = Transmission::build(TransmissionType::Event, data.data(), data.size(), 1);
    // Zeros with a single 7 pass the sampling and compress; only the returned pointer is kept.
    t = RLECompressor::compress(t);
    ASSERT_TRUE(t->getHeader()->compressed());
    // decompress takes over t's reference, so the compressed transmission is not released
    // separately here.
    TransmissionRef plain(RLECompressor::decompress(t));
    EXPECT_FALSE(plain->getHeader()->compressed());
    EXPECT_EQ(plain->getHeader()->type, TransmissionType::Event);
    EXPECT_EQ(payloadOf(*plain), data);

    // Not compressed: the same transmission with its one reference.
    Transmission* same = RLECompressor::decompress(plain.get());
    EXPECT_EQ(same, plain.get());
}

TEST_F(RLETransmissionTest, OversizedExpansionStaysCompressed) {
    // 32 runs of 130 and one more expand to 4290 bytes, past any transmission.
    Bytes tokens;
    for (int i = 0; i < 33; ++i) {
        tokens.insert(tokens.end(), {0xFF, 0x7E, 0x00});
    }
    // A 12-byte header laid out by hand, with the token count, 99, as the data length; the check
    // below confirms it is marked compressed.
    Bytes buf = {2, static_cast<std::uint8_t>(tokens.size()), 0, 0, 0, 1, 0, 0x80, 4, 0, 0, 0};
    buf.insert(buf.end(), tokens.begin(), tokens.end());
    Transmission* t = Transmission::createFromBuffer(buf.data(), buf.size());
    ASSERT_NE(t, nullptr);
    TransmissionRef result(RLECompressor::decompress(t));
    // Decompression fails, and the original compressed transmission comes back unchanged.
    EXPECT_EQ(result.get(), t);
    EXPECT_TRUE(result->getHeader()->compressed());
    EXPECT_TRUE(log.contains("ERROR - RLECompressor: No pool slot for decompress"));
}

}  // namespace
