// The block-wise COBS and RLE codecs against plain byte-at-a-time forms of
// the same rules, written out here: identical results and identical output
// bytes for every input, and no byte written outside what the result covers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "protocol/COBSEncoder.hpp"
#include "protocol/RLECompressor.hpp"
#include "support/Bytes.hpp"
#include "support/PlainCodecs.hpp"

using pelix::internal::COBSEncoder;
using pelix::internal::RLECompressor;
using pelix::test::Bytes;
using pelix::test::plainCobsDecode;
using pelix::test::plainCobsEncode;
using pelix::test::plainRleExpand;
using pelix::test::toHex;

namespace {

constexpr std::uint8_t kGuard = 0xA5;

// Runs `codec` on `in` with an output area of `cap` bytes followed by guard
// bytes. The result vector holds the reported length's bytes; every byte
// past them, up to the area's end and in the guard, must be untouched.
struct Outcome {
    std::size_t result;
    Bytes written;
    bool clean;  // nothing written past the result
};

Outcome runCodec(const std::function<std::size_t(const std::uint8_t*, std::uint8_t*)>& codec,
                 const Bytes& in, std::size_t cap) {
    Bytes area(cap + 32, kGuard);
    const std::size_t result = codec(in.data(), area.data());
    const std::size_t kept = std::min(result, cap);
    Outcome run{result, Bytes(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(kept)),
                true};
    run.clean = std::all_of(area.begin() + static_cast<std::ptrdiff_t>(kept), area.end(),
                            [](std::uint8_t b) { return b == kGuard; });
    return run;
}

// Inputs with the shapes that steer a block-wise scan: group ends inside and
// across blocks, full 254-byte groups, zero runs, lone zeros at either end.
class Shapes {
  public:
    explicit Shapes(unsigned seed) : rng_(seed) {}

    Bytes next(std::size_t n) {
        Bytes b(n);
        switch (kind_++ % 7) {
            case 0:  // uniform bytes: a zero about every 256
                for (auto& x : b) {
                    x = byte();
                }
                break;
            case 1:  // no zeros at all
                for (auto& x : b) {
                    x = static_cast<std::uint8_t>(1 + rng_() % 255);
                }
                break;
            case 2:  // all zeros
                break;
            case 3:  // zeros at a chosen density
            {
                const unsigned odds = 1 + rng_() % 40;
                for (auto& x : b) {
                    x = rng_() % odds == 0 ? 0 : static_cast<std::uint8_t>(1 + rng_() % 255);
                }
                break;
            }
            case 4:  // zero runs between non-zero runs of random lengths
                for (std::size_t i = 0; i < n;) {
                    const std::size_t run = std::min<std::size_t>(1 + rng_() % 40, n - i);
                    const bool zero = rng_() % 2 == 0;
                    for (std::size_t k = 0; k < run; ++k) {
                        b[i + k] = zero ? 0 : static_cast<std::uint8_t>(1 + rng_() % 255);
                    }
                    i += run;
                }
                break;
            case 5:  // long non-zero stretches near 254 bytes, broken by a zero
                for (std::size_t i = 0; i < n; ++i) {
                    b[i] = static_cast<std::uint8_t>(1 + rng_() % 255);
                }
                for (std::size_t at = 250 + rng_() % 9; at < n; at += 250 + rng_() % 9) {
                    b[at] = 0;
                }
                break;
            default:  // a non-zero run with one zero at one end or both
                for (auto& x : b) {
                    x = static_cast<std::uint8_t>(1 + rng_() % 255);
                }
                if (n > 0) {
                    b[rng_() % 2 == 0 ? 0 : n - 1] = 0;
                    if (rng_() % 2 == 0) {
                        b[n - 1 - (rng_() % n)] = 0;
                    }
                }
                break;
        }
        return b;
    }

    std::uint8_t byte() { return static_cast<std::uint8_t>(rng_()); }
    std::size_t below(std::size_t n) { return rng_() % n; }

  private:
    std::mt19937 rng_;
    unsigned kind_ = 0;
};

// Every length up to two full groups and more, several times over.
std::vector<std::size_t> lengths() {
    std::vector<std::size_t> out;
    for (std::size_t n = 0; n <= 600; ++n) {
        out.push_back(n);
    }
    for (const std::size_t n : {762u, 763u, 764u, 1016u, 1017u, 1100u, 4096u}) {
        out.push_back(n);
    }
    return out;
}

TEST(CobsAgainstPlainForm, EncodingIsIdentical) {
    const COBSEncoder cobs;
    Shapes shapes(21);
    for (int round = 0; round < 12; ++round) {
        for (const std::size_t n : lengths()) {
            const Bytes in = shapes.next(n);
            const std::size_t cap = cobs.getEncodedBufferSize(n);
            const Outcome fast = runCodec(
                [&](const std::uint8_t* i, std::uint8_t* o) { return cobs.encode(i, n, o); }, in,
                cap);
            const Outcome plain = runCodec(
                [&](const std::uint8_t* i, std::uint8_t* o) { return plainCobsEncode(i, n, o); },
                in, cap);
            ASSERT_EQ(fast.result, plain.result) << "n=" << n << " in=" << toHex(in);
            ASSERT_EQ(fast.written, plain.written) << "n=" << n << " in=" << toHex(in);
            ASSERT_TRUE(fast.clean) << "wrote past the encoding, n=" << n;
        }
    }
}

TEST(CobsAgainstPlainForm, DecodingIsIdenticalForValidAndDamagedFrames) {
    const COBSEncoder cobs;
    Shapes shapes(22);
    for (int round = 0; round < 12; ++round) {
        for (const std::size_t n : lengths()) {
            Bytes frame(COBSEncoder().getEncodedBufferSize(n));
            const Bytes raw = shapes.next(n);
            frame.resize(plainCobsEncode(raw.data(), n, frame.data()));
            // Valid frames, then the same frame with a few bytes changed (a
            // code that points too far, a zero inside, a cut end).
            std::vector<Bytes> frames = {frame};
            for (int k = 0; k < 3 && !frame.empty(); ++k) {
                Bytes damaged = frame;
                damaged[shapes.below(damaged.size())] = shapes.byte();
                if (k == 2) {
                    damaged.resize(shapes.below(damaged.size()) + 1);
                }
                frames.push_back(damaged);
            }
            for (const Bytes& in : frames) {
                const std::size_t len = in.size();
                const Outcome fast = runCodec(
                    [&](const std::uint8_t* i, std::uint8_t* o) { return cobs.decode(i, len, o); },
                    in, len);
                const Outcome plain =
                    runCodec([&](const std::uint8_t* i,
                                 std::uint8_t* o) { return plainCobsDecode(i, len, o); },
                             in, len);
                ASSERT_EQ(fast.result, plain.result) << "frame=" << toHex(in);
                if (plain.result == 0) {
                    // Refused: whatever was written is meaningless, but it
                    // stays within the frame's length.
                    Bytes area(len + 32, kGuard);
                    cobs.decode(in.data(), len, area.data());
                    ASSERT_TRUE(std::all_of(area.begin() + static_cast<std::ptrdiff_t>(len),
                                            area.end(),
                                            [](std::uint8_t b) { return b == kGuard; }));
                    continue;
                }
                ASSERT_EQ(fast.written, plain.written) << "frame=" << toHex(in);
                ASSERT_TRUE(fast.clean) << "wrote past the decoded bytes, frame=" << toHex(in);
            }
        }
    }
}

// Token streams: what the compressor writes, and arbitrary bytes rich in
// the two token bytes, so cut tokens at the end and counts that wrap (a run
// count byte of 252 means no bytes, a literal count byte of 255 likewise)
// occur often.
Bytes tokenStream(Shapes& shapes, std::size_t n, bool fromCompressor) {
    if (fromCompressor) {
        const Bytes raw = shapes.next(n);
        Bytes enc(2 * n + 16);
        enc.resize(RLECompressor::compressToBuffer(raw.data(), raw.size(), enc.data(), enc.size()));
        return enc;
    }
    Bytes b(n);
    for (auto& x : b) {
        const std::size_t pick = shapes.below(8);
        x = pick == 0 ? 0xFF : pick == 1 ? 0xFE : pick == 2 ? 252 : shapes.byte();
    }
    return b;
}

TEST(RleAgainstPlainForm, ExpansionIsIdenticalForEveryCap) {
    Shapes shapes(23);
    for (int round = 0; round < 400; ++round) {
        const std::size_t n = shapes.below(700);
        const Bytes in = tokenStream(shapes, n, round % 2 == 0);
        std::vector<std::size_t> caps = {0, 1, 4096, shapes.below(5000), shapes.below(300)};
        // The exact expanded length and one byte on either side of it, where
        // a token ends at the cap or just past it.
        Bytes full(70000);
        const std::size_t whole = plainRleExpand(in.data(), in.size(), full.data(), full.size());
        caps.insert(caps.end(), {whole, whole + 1, whole > 0 ? whole - 1 : 0});
        for (const std::size_t cap : caps) {
            const auto expand = [&](auto codec) {
                return runCodec(
                    [&](const std::uint8_t* i, std::uint8_t* o) { return codec(i, n, o, cap); }, in,
                    cap);
            };
            const Outcome fast = expand(RLECompressor::decompressToBuffer);
            const Outcome plain = expand(plainRleExpand);
            ASSERT_EQ(fast.result, plain.result) << "cap=" << cap << " in=" << toHex(in);
            ASSERT_EQ(fast.written, plain.written) << "cap=" << cap << " in=" << toHex(in);
            ASSERT_TRUE(fast.clean) << "wrote past the result, cap=" << cap;
        }
    }
}

}  // namespace
