// COBS decode of arbitrary frames and encode of arbitrary bytes, against
// plain byte-at-a-time forms of the same rules, and encode/decode round trips.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "protocol/COBSEncoder.hpp"

using pelix::internal::COBSEncoder;

namespace {

std::size_t plainEncode(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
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

std::size_t plainDecode(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const COBSEncoder cobs;

    // Decoding never writes more bytes than it reads; a frame it accepts
    // decodes to the plain form's bytes and nothing beyond them is written.
    std::vector<std::uint8_t> decoded(size, 0xA5);
    std::vector<std::uint8_t> plainDecoded(size, 0xA5);
    const std::size_t dec = cobs.decode(data, size, decoded.data());
    if (dec > size || dec != plainDecode(data, size, plainDecoded.data()) ||
        (dec > 0 && decoded != plainDecoded)) {
        __builtin_trap();
    }

    // Encoding equals the plain form byte for byte, within the stated size.
    std::vector<std::uint8_t> encoded(cobs.getEncodedBufferSize(size), 0xA5);
    std::vector<std::uint8_t> plainEncoded(encoded.size(), 0xA5);
    const std::size_t enc = cobs.encode(data, size, encoded.data());
    if (enc > encoded.size() || (size <= 253 && enc != size + 1) ||
        enc != plainEncode(data, size, plainEncoded.data()) || encoded != plainEncoded ||
        std::find(encoded.begin(), encoded.begin() + enc, 0) != encoded.begin() + enc) {
        __builtin_trap();
    }
    std::vector<std::uint8_t> back(enc);
    const std::size_t n = cobs.decode(encoded.data(), enc, back.data());
    if (n != size || (size > 0 && std::memcmp(back.data(), data, size) != 0)) {
        __builtin_trap();
    }
    return 0;
}
