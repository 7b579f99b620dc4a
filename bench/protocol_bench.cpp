// Costs of the wire protocol on the host: framing, packetising, the receive
// path and RLE. Reports bytes per second; send benchmarks also report the
// time per command (one command per iteration).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "protocol/COBSEncoder.hpp"
#include "protocol/PacketSerial.hpp"
#include "protocol/PelixTP.hpp"
#include "protocol/RLECompressor.hpp"
#include "protocol/Transmission.hpp"

using namespace pelix::internal;
using Packet = TPacket<PacketHeader>;
using Transmission::TransmissionType;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) {
        x = static_cast<std::uint8_t>(rng());
    }
    return b;
}

void BM_CobsEncode253(benchmark::State& state) {
    const COBSEncoder cobs;
    const Bytes in = randomBytes(253, 1);
    Bytes out(cobs.getEncodedBufferSize(in.size()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(cobs.encode(in.data(), in.size(), out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}
BENCHMARK(BM_CobsEncode253);

void BM_CobsDecode253(benchmark::State& state) {
    const COBSEncoder cobs;
    const Bytes raw = randomBytes(253, 2);
    Bytes enc(cobs.getEncodedBufferSize(raw.size()));
    enc.resize(cobs.encode(raw.data(), raw.size(), enc.data()));
    Bytes out(enc.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(cobs.decode(enc.data(), enc.size(), out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(enc.size()));
}
BENCHMARK(BM_CobsDecode253);

// Framing of the 19-byte transmission of a 7-byte command (one packet).
void BM_PacketSerialSendCommand(benchmark::State& state) {
    COBSEncoder cobs;
    PacketSerial<Packet> framer(&cobs, Packet::maxPacketSize());
    std::size_t written = 0;
    framer.setWriteCallback([&](const std::uint8_t*, std::size_t n) { written += n; });
    Packet packet{};
    packet.header.bodyLength = 19;
    const Bytes body = {3, 7, 0, 0, 0, 1, 0, 0, 4, 0, 0, 0, 1, 2, 0x4F, 0x24, 1, 2, 3};
    std::copy(body.begin(), body.end(), packet.body);
    for (auto _ : state) {
        framer.send(packet);
    }
    benchmark::DoNotOptimize(written);
    state.SetBytesProcessed(state.iterations() * 19);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PacketSerialSendCommand);

// A whole send: build, compress when it pays, packetise, frame.
void BM_SendTransmission(benchmark::State& state, std::size_t len, bool zeros) {
    COBSEncoder cobs;
    PacketSerial<Packet> framer(&cobs, Packet::maxPacketSize());
    std::size_t written = 0;
    framer.setWriteCallback([&](const std::uint8_t*, std::size_t n) { written += n; });
    PelixTP<Packet> tp(framer);
    const Bytes payload = zeros ? Bytes(len, 0) : randomBytes(len, 3);
    for (auto _ : state) {
        if (!tp.sendTransmission(payload.data(), payload.size(), TransmissionType::Command)) {
            state.SkipWithError("send failed");
            break;
        }
    }
    benchmark::DoNotOptimize(written);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(len));
    state.SetItemsProcessed(state.iterations());
    state.counters["wire_bytes_per_cmd"] =
        benchmark::Counter(static_cast<double>(written), benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(BM_SendTransmission, random_7, 7, false);
BENCHMARK_CAPTURE(BM_SendTransmission, random_238, 238, false);
BENCHMARK_CAPTURE(BM_SendTransmission, random_4084, 4084, false);
BENCHMARK_CAPTURE(BM_SendTransmission, zeros_7, 7, true);
BENCHMARK_CAPTURE(BM_SendTransmission, zeros_238, 238, true);
BENCHMARK_CAPTURE(BM_SendTransmission, zeros_4084, 4084, true);

// A recorded stream of mixed transmissions as a device would send them:
// events, responses, module data of several sizes, some compressible.
Bytes recordMixedStream() {
    COBSEncoder cobs;
    PacketSerial<Packet> framer(&cobs, Packet::maxPacketSize());
    Bytes wire;
    framer.setWriteCallback(
        [&](const std::uint8_t* d, std::size_t n) { wire.insert(wire.end(), d, d + n); });
    PelixTP<Packet> tp(framer);
    std::mt19937 rng(4);
    const TransmissionType types[] = {TransmissionType::Event, TransmissionType::Response,
                                      TransmissionType::ModuleData};
    for (int i = 0; i < 200; ++i) {
        const std::size_t sizes[] = {22, 27, 60, 237, 400, 1500, 4084};
        const std::size_t len = sizes[rng() % 7];
        Bytes payload = randomBytes(len, static_cast<unsigned>(i));
        if (i % 4 == 0) {
            std::fill(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(len / 2), 0);
        }
        tp.sendTransmission(payload.data(), payload.size(), types[i % 3]);
    }
    return wire;
}

// Bytes in, transmissions out (decompressed as the listener does), in the
// serial reader's 512-byte reads.
void BM_ReceivePath(benchmark::State& state) {
    const Bytes wire = recordMixedStream();
    std::size_t transmissions = 0;
    for (auto _ : state) {
        COBSEncoder cobs;
        PacketSerial<Packet> framer(&cobs, Packet::maxPacketSize());
        PelixTP<Packet> tp(framer);
        tp.setOnNewTransmission([&](Transmission::Transmission* t) {
            t = RLECompressor::decompress(t);
            benchmark::DoNotOptimize(t->getPayloadBytes());
            ++transmissions;
            t->unref();
        });
        tp.start();
        for (std::size_t at = 0; at < wire.size(); at += 512) {
            framer.processReadData(wire.data() + at, std::min<std::size_t>(512, wire.size() - at));
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(wire.size()));
    state.counters["transmissions"] =
        benchmark::Counter(static_cast<double>(transmissions), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ReceivePath);

Bytes runsAndNoise() {
    Bytes b = randomBytes(4084, 5);
    for (std::size_t i = 0; i < b.size(); i += 64) {
        std::fill(b.begin() + static_cast<std::ptrdiff_t>(i),
                  b.begin() + static_cast<std::ptrdiff_t>(std::min(i + 40, b.size())), 0x20);
    }
    return b;
}

void BM_RleCompress4084(benchmark::State& state) {
    const Bytes in = runsAndNoise();
    Bytes out(4096);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            RLECompressor::compressToBuffer(in.data(), in.size(), out.data(), out.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}
BENCHMARK(BM_RleCompress4084);

void BM_RleDecompress4084(benchmark::State& state) {
    const Bytes raw = runsAndNoise();
    Bytes enc(4096);
    enc.resize(RLECompressor::compressToBuffer(raw.data(), raw.size(), enc.data(), enc.size()));
    Bytes out(4096);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            RLECompressor::decompressToBuffer(enc.data(), enc.size(), out.data(), out.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(raw.size()));
}
BENCHMARK(BM_RleDecompress4084);

}  // namespace
