#include "protocol/COBSEncoder.hpp"

namespace pelix::internal {

std::size_t COBSEncoder::encode(const std::uint8_t* in, std::size_t n, std::uint8_t* out) const {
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
            // A full group of 254 data bytes closes here, even at the very end.
            out[codeIndex] = 0xFF;
            code = 1;
            codeIndex = write++;
        }
    }
    out[codeIndex] = code;
    return write;
}

std::size_t COBSEncoder::decode(const std::uint8_t* in, std::size_t n, std::uint8_t* out) const {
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

}  // namespace pelix::internal
