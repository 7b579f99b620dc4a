#pragma once

// Plain byte-at-a-time forms of the COBS and RLE rules: the reference the
// block-wise codecs are compared with (tests, fuzzers) and timed against
// (benchmarks), and the COBS of the test peer's codec. Kept deliberately
// simple; never used by the library.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace pelix::test {

// COBS encode of n bytes into out (room for n + n / 254 + 1); the length.
inline std::size_t plainCobsEncode(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    std::size_t write = 1;
    std::size_t codeIndex = 0;
    std::uint8_t code = 1;
    for (std::size_t i = 0; i < n; ++i) {
        if (in[i] == 0) {
            out[codeIndex] = code;
            code = 1;
            codeIndex = write++;
            continue;
        }
        out[write++] = in[i];
        if (++code == 0xFF) {
            out[codeIndex] = 0xFF;
            code = 1;
            codeIndex = write++;
        }
    }
    out[codeIndex] = code;
    return write;
}

// COBS decode of one frame without its delimiter; 0 for a malformed one.
inline std::size_t plainCobsDecode(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    std::size_t read = 0;
    std::size_t write = 0;
    while (read < n) {
        const std::size_t code = in[read];
        if (code == 0 || (read + code > n && code != 1)) {
            return 0;
        }
        ++read;
        for (std::size_t k = 1; k < code; ++k) {
            out[write++] = in[read++];
        }
        if (code != 0xFF && read < n) {
            out[write++] = 0;
        }
    }
    return write;
}

// RLE expansion of len token bytes into at most outCap bytes; the count.
inline std::size_t plainRleExpand(const std::uint8_t* in, std::size_t len, std::uint8_t* out,
                                  std::size_t outCap) {
    std::size_t a = 0;
    std::size_t written = 0;
    while (a < len) {
        const std::uint8_t b = in[a];
        if (b == 0xFF && a + 2 < len) {
            const std::size_t count = static_cast<std::uint8_t>(in[a + 1] + 4);
            for (std::size_t k = 0; k < count; ++k) {
                if (written >= outCap) {
                    return written;
                }
                out[written++] = in[a + 2];
            }
            a += 3;
        } else if (b == 0xFE && a + 1 < len) {
            std::size_t count = static_cast<std::uint8_t>(in[a + 1] + 1);
            count = std::min(count, len - (a + 2));
            for (std::size_t k = 0; k < count; ++k) {
                if (written >= outCap) {
                    return written;
                }
                out[written++] = in[a + 2 + k];
            }
            a += 2 + count;
        } else {
            if (written >= outCap) {
                return written;
            }
            out[written++] = b;
            ++a;
        }
    }
    return written;
}

}  // namespace pelix::test
