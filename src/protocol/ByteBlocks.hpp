#pragma once

// Copies and fills of short, varying lengths (COBS groups, RLE tokens: at
// most a few hundred bytes). Each writes exactly n bytes using fixed-size
// moves, overlapping inside the n bytes where n is not a multiple of the
// move. A plain memcpy/memset here is no better: knowing the length is below
// 256, the compiler expands it inline as `rep movs`/`rep stos`, whose start-up
// costs more than the short move itself (or, when it cannot bound the length,
// calls the library for a few bytes).

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pelix::internal::blocks {

constexpr std::uint64_t kOnes64 = 0x0101010101010101ULL;

// Hides the loop counter from the optimiser, which would otherwise turn the
// chunk loops below back into the memcpy/memset they replace. Emits nothing.
inline void opaque(std::size_t& k) {
    __asm__("" : "+r"(k));
}

inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store64(std::uint8_t* p, std::uint64_t v) {
    std::memcpy(p, &v, sizeof v);
}

struct Chunk16 {
    std::uint8_t bytes[16];
};

inline Chunk16 load16(const std::uint8_t* p) {
    Chunk16 c;
    std::memcpy(c.bytes, p, sizeof c.bytes);
    return c;
}

inline void store16(std::uint8_t* p, const Chunk16& c) {
    std::memcpy(p, c.bytes, sizeof c.bytes);
}

// `in` and `out` do not overlap.
inline void copy(std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
    if (n >= 16) {
        // Both ends are loaded before anything is stored.
        const Chunk16 last = load16(in + n - 16);
        for (std::size_t k = 0; k + 16 < n; k += 16) {
            store16(out + k, load16(in + k));
            opaque(k);
        }
        store16(out + n - 16, last);
    } else if (n >= 8) {
        const std::uint64_t head = load64(in);
        const std::uint64_t tail = load64(in + n - 8);
        store64(out, head);
        store64(out + n - 8, tail);
    } else if (n >= 4) {
        std::uint32_t head;
        std::uint32_t tail;
        std::memcpy(&head, in, 4);
        std::memcpy(&tail, in + n - 4, 4);
        std::memcpy(out, &head, 4);
        std::memcpy(out + n - 4, &tail, 4);
    } else if (n > 0) {
        out[0] = in[0];
        out[n / 2] = in[n / 2];
        out[n - 1] = in[n - 1];
    }
}

inline void fill(std::uint8_t* out, std::uint8_t value, std::size_t n) {
    const std::uint64_t word = value * kOnes64;
    if (n >= 16) {
        Chunk16 c;
        store64(c.bytes, word);
        store64(c.bytes + 8, word);
        for (std::size_t k = 0; k + 16 < n; k += 16) {
            store16(out + k, c);
            opaque(k);
        }
        store16(out + n - 16, c);
    } else if (n >= 8) {
        store64(out, word);
        store64(out + n - 8, word);
    } else if (n >= 4) {
        const auto half = static_cast<std::uint32_t>(word);
        std::memcpy(out, &half, 4);
        std::memcpy(out + n - 4, &half, 4);
    } else if (n > 0) {
        out[0] = value;
        out[n / 2] = value;
        out[n - 1] = value;
    }
}

}  // namespace pelix::internal::blocks
