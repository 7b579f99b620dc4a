#include "protocol/COBSEncoder.hpp"

#include <algorithm>
#include <cstring>

#include "protocol/ByteBlocks.hpp"

#if defined(__SSE2__) && !defined(PELIX_COBS_PORTABLE)
#include <emmintrin.h>
#define PELIX_COBS_SSE2 1
#endif

namespace pelix::internal {
namespace {

using blocks::kOnes64;
using blocks::load64;
using blocks::store64;

// The zero scan works on blocks of input and yields a mask of the zero bytes
// in memory order (the wire records are little-endian only, see Packet.hpp).
// With SSE2: blocks of 32 bytes, tails of 16, one mask bit per byte. Else:
// 64-bit words with bit 7 of each byte flagged.
#if defined(PELIX_COBS_SSE2)
constexpr std::size_t kBlock = 32;
constexpr std::size_t kTail = 16;
constexpr unsigned kFlagShift = 0;
constexpr std::uint64_t kAllZero = 0xFFFFFFFF;

std::uint64_t zeros16(__m128i v) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
}

__m128i load128(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

void store128(std::uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

struct Block {
    __m128i low;
    __m128i high;
    explicit Block(const std::uint8_t* p) : low(load128(p)), high(load128(p + 16)) {}
    // The smaller of two bytes is 0 when either is: one compare for both.
    bool anyZero() const { return zeros16(_mm_min_epu8(low, high)) != 0; }
    std::uint64_t zeros() const { return zeros16(low) | zeros16(high) << 16; }
    void store(std::uint8_t* p) const {
        store128(p, low);
        store128(p + 16, high);
    }
    static void storeOnes(std::uint8_t* p) {
        store128(p, _mm_set1_epi8(1));
        store128(p + 16, _mm_set1_epi8(1));
    }
};

struct TailBlock {
    __m128i bytes;
    explicit TailBlock(const std::uint8_t* p) : bytes(load128(p)) {}
    std::uint64_t zeros() const { return zeros16(bytes); }
    void store(std::uint8_t* p) const { store128(p, bytes); }
};
#else
// 0x80 in exactly the bytes of v that are 0x00. No carry crosses a byte
// ((b & 0x7F) + 0x7F stays below 0x100), so unlike the shorter
// (v - 0x01..) & ~v form it has no false hits above a real one.
std::uint64_t zeroBytes64(std::uint64_t v) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    return ~(((v & kLow7) + kLow7) | v | kLow7);
}

constexpr std::size_t kBlock = 8;
constexpr std::size_t kTail = 8;
constexpr unsigned kFlagShift = 3;
constexpr std::uint64_t kAllZero = 0x8080808080808080ULL;

struct Block {
    std::uint64_t bytes;
    explicit Block(const std::uint8_t* p) : bytes(load64(p)) {}
    bool anyZero() const { return zeros() != 0; }
    std::uint64_t zeros() const { return zeroBytes64(bytes); }
    void store(std::uint8_t* p) const { store64(p, bytes); }
    static void storeOnes(std::uint8_t* p) { store64(p, kOnes64); }
};
using TailBlock = Block;
#endif

#if defined(PELIX_COBS_SSE2)
// F = min(F, (F moved down by K places) + K) over two registers holding
// places 0-15 and 16-31; places past 31 count as far away (255).
template <int K>
void nearerZero(__m128i& low, __m128i& high) {
    const __m128i k = _mm_set1_epi8(static_cast<char>(K));
    const __m128i fromHigh = _mm_or_si128(_mm_srli_si128(low, K), _mm_slli_si128(high, 16 - K));
    const __m128i pastEnd =
        _mm_or_si128(_mm_srli_si128(high, K), _mm_slli_si128(_mm_set1_epi8(-1), 16 - K));
    low = _mm_min_epu8(low, _mm_adds_epu8(fromHigh, k));
    high = _mm_min_epu8(high, _mm_adds_epu8(pastEnd, k));
}

// Bytes [from, n) of the input (at most 8), byte k of them in bits 8k to
// 8k + 7; n is at least 8. Whole loads only: the input is usually just
// written, and loads that match those stores are forwarded from them.
std::uint64_t bytesFrom(const std::uint8_t* in, std::size_t n, std::size_t from) {
    if (from + 8 <= n) {
        return load64(in + from);
    }
    return from < n ? load64(in + n - 8) >> (8 * (8 - (n - from))) : 0;
}

// Writes the m bytes (1 to 15) of v to out, with whole stores only.
void storeFirst(std::uint8_t* out, __m128i v, std::size_t m) {
    const auto low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(v));
    const auto high = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_srli_si128(v, 8)));
    if (m >= 8) {
        store64(out, low);
        if (m > 8) {
            store64(out + m - 8, low >> (8 * (m - 8)) | high << (8 * (16 - m)));
        }
    } else if (m >= 4) {
        const auto head = static_cast<std::uint32_t>(low);
        const auto tail = static_cast<std::uint32_t>(low >> (8 * (m - 4)));
        std::memcpy(out, &head, 4);
        std::memcpy(out + m - 4, &tail, 4);
    } else {
        out[0] = static_cast<std::uint8_t>(low);
        out[m / 2] = static_cast<std::uint8_t>(low >> (8 * (m / 2)));
        out[m - 1] = static_cast<std::uint8_t>(low >> (8 * (m - 1)));
    }
}

// Inputs of 16 to 30 bytes (most command packets), without a branch per
// zero and in registers. With U = {0, the input, 0, ...}, the encoding is
// U[0..n] with each 0 replaced by the distance to the next 0 of U after it
// (the one at n + 1 ends the last group). The distances come from a suffix
// minimum in five doubling steps.
std::size_t encodeTiny(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    const __m128i low = _mm_slli_si128(load128(in), 1);
    const __m128i high = _mm_set_epi64x(static_cast<long long>(bytesFrom(in, n, 23)),
                                        static_cast<long long>(bytesFrom(in, n, 15)));
    const __m128i zeroLow = _mm_cmpeq_epi8(low, _mm_setzero_si128());
    const __m128i zeroHigh = _mm_cmpeq_epi8(high, _mm_setzero_si128());
    // Distance from each place to the nearest 0 at or after it.
    __m128i nearLow = _mm_andnot_si128(zeroLow, _mm_set1_epi8(-1));
    __m128i nearHigh = _mm_andnot_si128(zeroHigh, _mm_set1_epi8(-1));
    nearerZero<1>(nearLow, nearHigh);
    nearerZero<2>(nearLow, nearHigh);
    nearerZero<4>(nearLow, nearHigh);
    nearerZero<8>(nearLow, nearHigh);
    nearLow = _mm_min_epu8(nearLow, _mm_adds_epu8(nearHigh, _mm_set1_epi8(16)));
    // ... and to the nearest 0 after it: one place on, plus one.
    const __m128i one = _mm_set1_epi8(1);
    const __m128i nextLow =
        _mm_adds_epu8(_mm_or_si128(_mm_srli_si128(nearLow, 1), _mm_slli_si128(nearHigh, 15)), one);
    const __m128i nextHigh = _mm_adds_epu8(_mm_srli_si128(nearHigh, 1), one);
    store128(out, _mm_or_si128(low, _mm_and_si128(zeroLow, nextLow)));
    storeFirst(out + 16, _mm_or_si128(high, _mm_and_si128(zeroHigh, nextHigh)), n + 1 - 16);
    return n + 1;
}
#endif

// Inputs of up to 253 bytes (every packet) never fill a group of 254, so
// their encoding is the input one byte further on, with each zero replaced
// by the distance to the next zero (or the end) and that of the first zero in
// front. `n` is at least kTail.
std::size_t encodeShort(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    std::uint8_t* previous = out;  // the code still to be written
    // Each flagged zero, counted from in + at, writes the code before it
    // (the distance, below 255 here, from that code to its own place).
    const auto codes = [&](std::size_t at, std::uint64_t zeros) {
        std::uint8_t* const base = out + at + 1;
        for (; zeros != 0; zeros &= zeros - 1) {
            std::uint8_t* const slot =
                base + (static_cast<unsigned>(__builtin_ctzll(zeros)) >> kFlagShift);
            *previous = static_cast<std::uint8_t>(slot - previous);
            previous = slot;
        }
    };
    std::size_t at = 0;
    for (; at + kBlock <= n; at += kBlock) {
        const Block block(in + at);
        block.store(out + 1 + at);
        if (block.anyZero()) {
            const std::uint64_t zeros = block.zeros();
            if (zeros == kAllZero) {
                *previous = static_cast<std::uint8_t>(out + at + 1 - previous);
                Block::storeOnes(out + 1 + at);
                previous = out + at + kBlock;
            } else {
                codes(at, zeros);
            }
        }
    }
    if (at + kTail <= n) {
        const TailBlock block(in + at);
        block.store(out + 1 + at);
        codes(at, block.zeros());
        at += kTail;
    }
    if (at < n) {
        // The rest, scanned by a block that ends with the input.
        const std::size_t left = n - at;
        blocks::copy(out + 1 + at, in + at, left);
        codes(at, TailBlock(in + n - kTail).zeros() >> ((kTail - left) << kFlagShift));
    }
    *previous = static_cast<std::uint8_t>(out + n + 1 - previous);
    return n + 1;
}

}  // namespace

// A block of input goes to its place in the output as it stands; then each
// zero in it becomes the code of the group it closes. Every output byte at or
// past `write` is written again later with its final value (a zero's place
// holds the next group's code, written when that group closes), so storing
// whole blocks leaves no wrong byte behind, and no store passes the end of
// the encoding. Blocks run only while the open group cannot reach 254 data
// bytes inside them. The last bytes are scanned by a block that ends with the
// input and copied exactly; a forced group end takes the plain step.
std::size_t COBSEncoder::encode(const std::uint8_t* in, std::size_t n, std::uint8_t* out) const {
#if defined(PELIX_COBS_SSE2)
    if (n >= 16 && n <= 30) {
        return encodeTiny(in, n, out);
    }
#endif
    if (n <= 253 && n >= kTail) {
        return encodeShort(in, n, out);
    }
    std::size_t i = 0;
    std::size_t write = 1;      // where in[i] goes
    std::size_t codeIndex = 0;  // the open group's code; write - codeIndex is that code
    // Input bytes before `stop` fit the open group without closing it at 254.
    const auto groupStop = [&] { return std::min(n, i + (0xFE - (write - codeIndex))); };
    // Each flagged zero, counted from `write`, closes the open group.
    const auto closeGroups = [&](std::uint64_t zeros) {
        for (; zeros != 0; zeros &= zeros - 1) {
            const std::size_t at =
                write + (static_cast<std::size_t>(__builtin_ctzll(zeros)) >> kFlagShift);
            out[codeIndex] = static_cast<std::uint8_t>(at - codeIndex);
            codeIndex = at;
        }
    };
    while (i < n) {
        const std::size_t stop = groupStop();
        // Blocks without a zero only need storing.
        const std::uint8_t* from = in + i;
        const std::uint8_t* const blocksEnd = in + stop;
        std::uint8_t* to = out + write;
        bool zeroFound = false;
        while (blocksEnd - from >= static_cast<std::ptrdiff_t>(kBlock)) {
            const Block block(from);
            block.store(to);
            if (block.anyZero()) {
                zeroFound = true;
                break;
            }
            from += kBlock;
            to += kBlock;
        }
        i = static_cast<std::size_t>(from - in);
        write = static_cast<std::size_t>(to - out);
        if (zeroFound) {
            const std::uint64_t zeros = Block(from).zeros();
            if (zeros == kAllZero) {
                // All zeros: the open group closes, empty ones follow.
                out[codeIndex] = static_cast<std::uint8_t>(write - codeIndex);
                Block::storeOnes(out + write);
                codeIndex = write + kBlock - 1;
            } else {
                closeGroups(zeros);
            }
            write += kBlock;
            i += kBlock;
            continue;
        }
        const std::size_t left = n - i;
        if (i + kTail <= stop) {
            const TailBlock block(in + i);
            block.store(out + write);
            closeGroups(block.zeros());
            write += kTail;
            i += kTail;
        } else if (stop == n && n >= kTail) {
            // The last `left` (< kTail) bytes fit the open group.
            const std::uint64_t zeros =
                TailBlock(in + n - kTail).zeros() >> ((kTail - left) << kFlagShift);
            blocks::copy(out + write, in + i, left);
            closeGroups(zeros);
            write += left;
            i = n;
        } else {
            const std::uint8_t b = in[i++];
            if (b == 0) {
                out[codeIndex] = static_cast<std::uint8_t>(write - codeIndex);
                codeIndex = write++;
            } else {
                out[write++] = b;
                if (write - codeIndex == 0xFF) {
                    // A full group of 254 data bytes closes here, even at the
                    // very end.
                    out[codeIndex] = 0xFF;
                    codeIndex = write++;
                }
            }
        }
    }
    out[codeIndex] = static_cast<std::uint8_t>(write - codeIndex);
    return write;
}

namespace {

// Frames of up to 254 bytes (every packet's) cannot hold a full group (its
// code 0xFF would point past the end), so the decoding is the frame without
// its first byte, each later code turned into 0x00: one copy, then a walk
// along the codes. Eight codes of 1 in a row (zeros) are taken at once.
std::size_t decodeShort(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    blocks::copy(out, in + 1, n - 1);
    std::size_t code = in[0];  // where the next code is
    if (code == 0) {
        return 0;
    }
    while (code < n) {
        if (code + 8 <= n && load64(in + code) == kOnes64) {
            store64(out + code - 1, 0);
            code += 8;
            continue;
        }
        const std::size_t step = in[code];
        if (step == 0) {
            return 0;
        }
        out[code - 1] = 0;
        code += step;
    }
    // The last code pointed past the end.
    return code == n ? n - 1 : 0;
}

}  // namespace

// Longer frames one group at a time: its data bytes are copied as a block.
// A run of eight empty groups (eight 0x01 codes, the form of zeros) is
// taken at once.
//
// A short group is moved as 16 bytes when at least 18 input bytes are left:
// an accepted frame decodes the rem bytes from a code on to at least
// rem - 1 - rem / 255 bytes (one code less, and one per full group), which is
// 16 or more then, so the bytes moved past the group are written again with
// their final values and nothing past the result is left changed. A frame
// refused later may leave anything in its first n bytes, as always.
std::size_t COBSEncoder::decode(const std::uint8_t* in, std::size_t n, std::uint8_t* out) const {
    if (n == 0) {
        return 0;
    }
    if (n <= 254) {
        return decodeShort(in, n, out);
    }
    std::size_t read = 0;
    std::size_t write = 0;
    while (read < n) {
        const std::size_t code = in[read];
        const std::size_t rem = n - read;
        if (code == 1) {
            if (rem > 8 && load64(in + read) == kOnes64) {
                // Each of the eight ends before more input, so each adds its 0x00.
                store64(out + write, 0);
                read += 8;
                write += 8;
                continue;
            }
            ++read;
            if (read < n) {
                out[write++] = 0;
            }
            continue;
        }
        if (code == 0 || code > rem) {
            return 0;
        }
        if (code <= 17 && rem >= 18) {
            blocks::store16(out + write, blocks::load16(in + read + 1));
        } else {
            blocks::copy(out + write, in + read + 1, code - 1);
        }
        read += code;
        write += code - 1;
        if (code != 0xFF && read < n) {
            out[write++] = 0;
        }
    }
    return write;
}

}  // namespace pelix::internal
