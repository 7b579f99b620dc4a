// COBS decode of arbitrary frames, and encode/decode round trips.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "protocol/COBSEncoder.hpp"

using pelix::internal::COBSEncoder;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const COBSEncoder cobs;

    // Decoding never writes more bytes than it reads.
    std::vector<std::uint8_t> decoded(size);
    if (cobs.decode(data, size, decoded.data()) > size) {
        __builtin_trap();
    }

    std::vector<std::uint8_t> encoded(cobs.getEncodedBufferSize(size));
    const std::size_t enc = cobs.encode(data, size, encoded.data());
    if (enc > encoded.size() || (size <= 253 && enc != size + 1) ||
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
