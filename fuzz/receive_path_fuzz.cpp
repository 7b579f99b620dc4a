// Arbitrary bytes in arbitrary chunks through the whole receive path: framer,
// packetiser, decompression. Every pool slot must be free after each input.
//
// Input: byte 0 picks the chunking; the rest is the byte stream. With bit 7 of
// byte 0 set the stream is also fed twice in one chunk, which overflows the
// receive ring.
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
    const bool flood = (data[0] & 0x80) != 0;
    const std::uint8_t* stream = data + 1;
    const std::size_t len = size - 1;
    {
        static COBSEncoder cobs;
        PacketSerial<Packet> framer(&cobs, Packet::maxPacketSize());
        PelixTP<Packet> tp(framer);
        tp.setOnNewTransmission([](Transmission::Transmission* t) {
            t = RLECompressor::decompress(t);
            const auto header = t->getHeader();
            if (!header || t->getTotalSize() > Transmission::kMaxTransmissionSize ||
                (!header->compressed() && t->getTotalSize() != header->dataLength + 12u)) {
                __builtin_trap();
            }
            // Touch every byte so the sanitizer sees any read past the slot.
            volatile std::uint8_t sink = 0;
            const std::uint8_t* bytes = t->getBuffer();
            for (std::size_t i = 0; i < t->getTotalSize(); ++i) {
                sink = static_cast<std::uint8_t>(sink ^ bytes[i]);
            }
            t->unref();
        });
        tp.start();

        if (flood) {
            std::vector<std::uint8_t> twice(stream, stream + len);
            twice.insert(twice.end(), stream, stream + len);
            framer.processReadData(twice.data(), twice.size());
        }
        std::size_t at = 0;
        while (at < len) {
            state = state * 1103515245u + 12345u;
            std::size_t n = 1 + (state >> 16) % 600;
            if (n > len - at) {
                n = len - at;
            }
            framer.processReadData(stream + at, n);
            at += n;
        }
    }
    if (pool.freeSlotCount() != Transmission::TransmissionPool::kSlotCount) {
        __builtin_trap();
    }
    return 0;
}
