// The RLE decoder on arbitrary tokens, against a plain byte-at-a-time form of
// the same rules (same count, same bytes, nothing written past the count),
// and compress/decompress round trips: the decoded bytes equal the input
// whenever the encoding is complete.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/Logger.hpp"
#include "protocol/RLECompressor.hpp"
#include "protocol/Transmission.hpp"
#include "protocol/TransmissionPool.hpp"
#include "support/PlainCodecs.hpp"

using namespace pelix::internal;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ConsoleLogger::getInstance().setSink([](Constants::Logging::Level, const char*) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Output areas are sized exactly, so any write past the cap is caught.
    const std::size_t decodeCap = size >= 2 ? (data[0] | (data[1] << 8)) % 4097 : 16;
    // Both areas start alike, so equal areas mean equal bytes written and
    // nothing written past the count by either.
    std::vector<std::uint8_t> decoded(decodeCap, 0xA5);
    std::vector<std::uint8_t> plain(decodeCap, 0xA5);
    const std::size_t got =
        RLECompressor::decompressToBuffer(data, size, decoded.data(), decodeCap);
    if (got > decodeCap ||
        got != pelix::test::plainRleExpand(data, size, plain.data(), decodeCap) ||
        decoded != plain) {
        __builtin_trap();
    }

    const std::size_t encodeCap = size >= 1 ? 1 + data[0] * 17 % 4096 : 1;
    std::vector<std::uint8_t> encoded(encodeCap);
    const std::size_t enc = RLECompressor::compressToBuffer(data, size, encoded.data(), encodeCap);
    if (enc > encodeCap) {
        __builtin_trap();
    }
    if (enc > 0 || size == 0) {
        std::vector<std::uint8_t> back(size + 1);
        const std::size_t n =
            RLECompressor::decompressToBuffer(encoded.data(), enc, back.data(), back.size());
        if (n != size || (size > 0 && std::memcmp(back.data(), data, size) != 0)) {
            __builtin_trap();
        }
    }

    if (size <= Transmission::kMaxPayloadSize) {
        auto* t =
            Transmission::Transmission::build(Transmission::TransmissionType::File, data, size, 1);
        if (t != nullptr) {
            t = RLECompressor::decompress(RLECompressor::compress(t));
            if (t->getTotalSize() != size + 12 ||
                (size > 0 && std::memcmp(t->getPayloadBytes(), data, size) != 0)) {
                __builtin_trap();
            }
            t->unref();
        }
        if (Transmission::TransmissionPool::instance().freeSlotCount() !=
            Transmission::TransmissionPool::kSlotCount) {
            __builtin_trap();
        }
    }
    return 0;
}
