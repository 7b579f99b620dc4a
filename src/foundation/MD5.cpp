/*
 * Computes MD5 digests incrementally. Update counts the bytes and first tops up the 64-byte
 * buffer_ with any partial block left from earlier calls. It then passes whole blocks straight
 * from the caller's memory to Process and keeps the remainder in buffer_. Finalize pads the
 * buffered bytes with 0x80, zeros and the 64-bit bit length, processes the last one or two blocks,
 * and writes the state words little-endian as the digest.
 */
#include "foundation/MD5.hpp"

#include <cstring>

namespace {

// Picks, bit by bit, y where x is 1 and z where x is 0. This equals (x & y) | (~x & z) with one
// operation fewer.
inline std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return z ^ (x & (y ^ z));
}
inline std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return y ^ (z & (x ^ y));
}
inline std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return x ^ y ^ z;
}
inline std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return y ^ (x | ~z);
}

// s must lie in 1 to 31, since a shift by 32 would be undefined; every call here passes 4 to 23.
inline std::uint32_t rotl(std::uint32_t v, int s) {
    return (v << s) | (v >> (32 - s));
}

template <typename Fn>
inline void step(Fn f, std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                 std::uint32_t x, std::uint32_t t, int s) {
    // One MD5 operation: mixes the round function of the other three words, the message word and
    // the constant into a, rotates it, then adds b. Callers rotate the argument order instead of
    // moving values between the words.
    a = rotl(a + f(b, c, d) + x + t, s) + b;
}

inline std::uint32_t load_le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void store_le32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace

MD5::MD5() {
    Reset();
}

void MD5::Reset() {
    a_ = 0x67452301;
    b_ = 0xefcdab89;
    c_ = 0x98badcfe;
    d_ = 0x10325476;
    lo_ = 0;
    hi_ = 0;
    std::memset(buffer_, 0, sizeof buffer_);
    std::memset(block_, 0, sizeof block_);
}

// length must be a nonzero multiple of 64, because the do-while runs at least once and stops only
// when length reaches exactly 0.
const std::uint8_t* MD5::Process(const std::uint8_t* p, std::uint32_t length) {
    std::uint32_t a = a_, b = b_, c = c_, d = d_;
    do {
        const std::uint32_t sa = a, sb = b, sc = c, sd = d;
        for (int i = 0; i < 16; ++i)
            block_[i] = load_le32(p + 4 * i);
        const std::uint32_t* X = block_;

        step(F, a, b, c, d, X[0], 0xd76aa478, 7);
        step(F, d, a, b, c, X[1], 0xe8c7b756, 12);
        step(F, c, d, a, b, X[2], 0x242070db, 17);
        step(F, b, c, d, a, X[3], 0xc1bdceee, 22);
        step(F, a, b, c, d, X[4], 0xf57c0faf, 7);
        step(F, d, a, b, c, X[5], 0x4787c62a, 12);
        step(F, c, d, a, b, X[6], 0xa8304613, 17);
        step(F, b, c, d, a, X[7], 0xfd469501, 22);
        step(F, a, b, c, d, X[8], 0x698098d8, 7);
        step(F, d, a, b, c, X[9], 0x8b44f7af, 12);
        step(F, c, d, a, b, X[10], 0xffff5bb1, 17);
        step(F, b, c, d, a, X[11], 0x895cd7be, 22);
        step(F, a, b, c, d, X[12], 0x6b901122, 7);
        step(F, d, a, b, c, X[13], 0xfd987193, 12);
        step(F, c, d, a, b, X[14], 0xa679438e, 17);
        step(F, b, c, d, a, X[15], 0x49b40821, 22);

        step(G, a, b, c, d, X[1], 0xf61e2562, 5);
        step(G, d, a, b, c, X[6], 0xc040b340, 9);
        step(G, c, d, a, b, X[11], 0x265e5a51, 14);
        step(G, b, c, d, a, X[0], 0xe9b6c7aa, 20);
        step(G, a, b, c, d, X[5], 0xd62f105d, 5);
        step(G, d, a, b, c, X[10], 0x02441453, 9);
        step(G, c, d, a, b, X[15], 0xd8a1e681, 14);
        step(G, b, c, d, a, X[4], 0xe7d3fbc8, 20);
        step(G, a, b, c, d, X[9], 0x21e1cde6, 5);
        step(G, d, a, b, c, X[14], 0xc33707d6, 9);
        step(G, c, d, a, b, X[3], 0xf4d50d87, 14);
        step(G, b, c, d, a, X[8], 0x455a14ed, 20);
        step(G, a, b, c, d, X[13], 0xa9e3e905, 5);
        step(G, d, a, b, c, X[2], 0xfcefa3f8, 9);
        step(G, c, d, a, b, X[7], 0x676f02d9, 14);
        step(G, b, c, d, a, X[12], 0x8d2a4c8a, 20);

        step(H, a, b, c, d, X[5], 0xfffa3942, 4);
        step(H, d, a, b, c, X[8], 0x8771f681, 11);
        step(H, c, d, a, b, X[11], 0x6d9d6122, 16);
        step(H, b, c, d, a, X[14], 0xfde5380c, 23);
        step(H, a, b, c, d, X[1], 0xa4beea44, 4);
        step(H, d, a, b, c, X[4], 0x4bdecfa9, 11);
        step(H, c, d, a, b, X[7], 0xf6bb4b60, 16);
        step(H, b, c, d, a, X[10], 0xbebfbc70, 23);
        step(H, a, b, c, d, X[13], 0x289b7ec6, 4);
        step(H, d, a, b, c, X[0], 0xeaa127fa, 11);
        step(H, c, d, a, b, X[3], 0xd4ef3085, 16);
        step(H, b, c, d, a, X[6], 0x04881d05, 23);
        step(H, a, b, c, d, X[9], 0xd9d4d039, 4);
        step(H, d, a, b, c, X[12], 0xe6db99e5, 11);
        step(H, c, d, a, b, X[15], 0x1fa27cf8, 16);
        step(H, b, c, d, a, X[2], 0xc4ac5665, 23);

        step(I, a, b, c, d, X[0], 0xf4292244, 6);
        step(I, d, a, b, c, X[7], 0x432aff97, 10);
        step(I, c, d, a, b, X[14], 0xab9423a7, 15);
        step(I, b, c, d, a, X[5], 0xfc93a039, 21);
        step(I, a, b, c, d, X[12], 0x655b59c3, 6);
        step(I, d, a, b, c, X[3], 0x8f0ccc92, 10);
        step(I, c, d, a, b, X[10], 0xffeff47d, 15);
        step(I, b, c, d, a, X[1], 0x85845dd1, 21);
        step(I, a, b, c, d, X[8], 0x6fa87e4f, 6);
        step(I, d, a, b, c, X[15], 0xfe2ce6e0, 10);
        step(I, c, d, a, b, X[6], 0xa3014314, 15);
        step(I, b, c, d, a, X[13], 0x4e0811a1, 21);
        step(I, a, b, c, d, X[4], 0xf7537e82, 6);
        step(I, d, a, b, c, X[11], 0xbd3af235, 10);
        step(I, c, d, a, b, X[2], 0x2ad7d2bb, 15);
        step(I, b, c, d, a, X[9], 0xeb86d391, 21);

        a += sa;
        b += sb;
        c += sc;
        d += sd;
        p += 64;
        length -= 64;
    } while (length != 0);
    a_ = a;
    b_ = b;
    c_ = c;
    d_ = d;
    return p;
}

void MD5::Update(const void* data, std::uint32_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    const std::uint32_t saved = lo_;
    // lo_ keeps the byte count modulo 2^29, so lo_ << 3 in Finalize still fits 32 bits. A wrap
    // below the saved value carries one into hi_, and length >> 29 adds the part of length above
    // those 29 bits.
    lo_ = (saved + length) & 0x1fffffff;
    if (lo_ < saved)
        hi_++;
    hi_ += length >> 29;

    // Example: 60 bytes buffered and length 10 give free = 4. Four bytes complete the buffer, it
    // is processed, and the other 6 start a fresh buffer.
    const std::uint32_t used = saved & 0x3f;
    if (used != 0) {
        const std::uint32_t free = 64 - used;
        if (length < free) {
            std::memcpy(buffer_ + used, p, length);
            return;
        }
        std::memcpy(buffer_ + used, p, free);
        p += free;
        length -= free;
        Process(buffer_, 64);
    }
    // Whole blocks are read in place from the caller's data without copying; only the last length
    // mod 64 bytes are buffered.
    if (length >= 64) {
        p = Process(p, length & ~static_cast<std::uint32_t>(0x3f));
        length &= 0x3f;
    }
    if (length != 0)
        std::memcpy(buffer_, p, length);
}

void MD5::Finalize(std::uint8_t* digest) {
    std::uint32_t used = lo_ & 0x3f;
    buffer_[used++] = 0x80;
    std::uint32_t free = 64 - used;
    // Example: 55 bytes buffered leave exactly 8 free after the 0x80 byte, which is room for the
    // length. 56 bytes leave 7, so this block is zero-filled and processed, and the length goes
    // into a further block.
    if (free < 8) {
        std::memset(buffer_ + used, 0, free);
        Process(buffer_, 64);
        used = 0;
        free = 64;
    }
    std::memset(buffer_ + used, 0, free - 8);
    // The 64-bit bit count is split in two. The low word is lo_ times 8; the high word is hi_,
    // since bytes above 2^29 are exactly bits above 2^32.
    const std::uint32_t bitsLow = lo_ << 3;
    store_le32(buffer_ + 56, bitsLow);
    store_le32(buffer_ + 60, hi_);
    Process(buffer_, 64);
    store_le32(digest, a_);
    store_le32(digest + 4, b_);
    store_le32(digest + 8, c_);
    store_le32(digest + 12, d_);
}
