// Arbitrary bytes in arbitrary chunks through the whole receive path: framer,
// packetiser, decompression. Every pool slot must be free after each input,
// and the transmissions delivered must not depend on how the stream was cut:
// the same bytes in one chunk, in pseudo-random chunks and byte by byte give
// the same transmissions.
//
// Input: byte 0 seeds the chunking; the rest is the byte stream.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/Logger.hpp"
#include "protocol/COBSEncoder.hpp"
#include "protocol/PacketSerial.hpp"
#include "protocol/PelixTP.hpp"
#include "protocol/RLECompressor.hpp"
#include "protocol/TransmissionPool.hpp"

using namespace pelix::internal;
using Packet = TPacket<PacketHeader>;
using Delivered = std::vector<std::vector<std::uint8_t>>;

namespace {

// Feeds the stream in chunks of next() bytes; the transmissions it delivered,
// header and payload as decompressed.
template <typename Next>
Delivered run(const std::uint8_t* stream, std::size_t len, Next&& next) {
    Delivered out;
    static COBSEncoder cobs;
    PacketSerial<Packet> framer(&cobs, Packet::maxPacketSize());
    PelixTP<Packet> tp(framer);
    tp.setOnNewTransmission([&out](Transmission::Transmission* t) {
        t = RLECompressor::decompress(t);
        const auto header = t->getHeader();
        if (!header || t->getTotalSize() > Transmission::kMaxTransmissionSize ||
            (!header->compressed() && t->getTotalSize() != header->dataLength + 12u)) {
            __builtin_trap();
        }
        // Every byte is read, so the sanitizer sees any read past the slot.
        const std::uint8_t* bytes = t->getBuffer();
        out.emplace_back(bytes, bytes + t->getTotalSize());
        t->unref();
    });
    tp.start();
    std::size_t at = 0;
    while (at < len) {
        std::size_t n = next();
        if (n > len - at) {
            n = len - at;
        }
        framer.processReadData(stream + at, n);
        at += n;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Keep the error lines of malformed input off standard output.
    ConsoleLogger::getInstance().setSink([](Constants::Logging::Level, const char*) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    auto& pool = Transmission::TransmissionPool::instance();
    std::uint32_t state = data[0] | 1u;
    const std::uint8_t* stream = data + 1;
    const std::size_t len = size - 1;

    const Delivered whole = run(stream, len, [len] { return len; });
    const Delivered sliced = run(stream, len, [&state] {
        state = state * 1103515245u + 12345u;
        return std::size_t{1} + (state >> 16) % 600;
    });
    const Delivered bytes = run(stream, len, [] { return std::size_t{1}; });
    if (sliced != whole || bytes != whole) {
        __builtin_trap();
    }
    if (pool.freeSlotCount() != Transmission::TransmissionPool::kSlotCount) {
        __builtin_trap();
    }
    return 0;
}
