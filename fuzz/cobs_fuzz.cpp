// COBS decode of arbitrary frames and encode of arbitrary bytes, against
// plain byte-at-a-time forms of the same rules, and encode/decode round trips.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "protocol/COBSEncoder.hpp"
#include "support/PlainCodecs.hpp"

using pelix::internal::COBSEncoder;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const COBSEncoder cobs;

    // Decoding never writes more bytes than it reads; a frame it accepts
    // decodes to the plain form's bytes and nothing beyond them is written.
    std::vector<std::uint8_t> decoded(size, 0xA5);
    std::vector<std::uint8_t> plainDecoded(size, 0xA5);
    const std::size_t dec = cobs.decode(data, size, decoded.data());
    if (dec > size || dec != pelix::test::plainCobsDecode(data, size, plainDecoded.data()) ||
        (dec > 0 && decoded != plainDecoded)) {
        __builtin_trap();
    }

    // Encoding equals the plain form byte for byte, within the stated size.
    std::vector<std::uint8_t> encoded(cobs.getEncodedBufferSize(size), 0xA5);
    std::vector<std::uint8_t> plainEncoded(encoded.size(), 0xA5);
    const std::size_t enc = cobs.encode(data, size, encoded.data());
    if (enc > encoded.size() || (size <= 253 && enc != size + 1) ||
        enc != pelix::test::plainCobsEncode(data, size, plainEncoded.data()) ||
        encoded != plainEncoded ||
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
