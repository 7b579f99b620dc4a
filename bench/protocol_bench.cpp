// Costs of the wire protocol on the host: the COBS codec, RLE expansion, the
// receive path and one colour command from the core down to the stream.
// Each figure runs beside a baseline of the same work (a memcpy of the same
// bytes, the plain byte-at-a-time form of the codec, a memset/memcpy
// expansion of the same tokens, the wire time of the command), and the table
// printed at the end gives their ratios (see RatioReport.hpp).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "RatioReport.hpp"
#include "device/ISerialIO.hpp"
#include "device/OrblineCore.hpp"
#include "device/Response.hpp"
#include "foundation/IDCreator.hpp"
#include "protocol/COBSEncoder.hpp"
#include "protocol/PacketSerial.hpp"
#include "protocol/PelixTP.hpp"
#include "protocol/RLECompressor.hpp"
#include "protocol/RequestBuilder.hpp"
#include "protocol/Transmission.hpp"
#include "support/PlainCodecs.hpp"

using namespace pelix::internal;
using Packet = TPacket<PacketHeader>;
using Transmission::TransmissionType;
using Bytes = std::vector<std::uint8_t>;
using pelix::test::plainCobsDecode;
using pelix::test::plainCobsEncode;
using pelix::test::plainRleExpand;

namespace {

// Each 253-byte packet gets a buffer of p.size() + 2 = 255 bytes when encoded below, which fits
// the 256-byte output arrays used by every COBS benchmark.
constexpr std::size_t kPacketSize = 253;
// Packets are taken in turn from a set, so that no branch pattern of one
// packet can be learnt.
constexpr std::size_t kSetSize = 64;

// Seeded generator, so every run and every process sees the same bytes and figures from separate
// runs measure the same data.
Bytes randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) {
        x = static_cast<std::uint8_t>(rng());
    }
    return b;
}

// ---- COBS on sets of 253-byte packets ----

// Command: the 23-byte packet of a colour command (packet header, 12-byte
// transmission header, 7-byte command with varying zone id and colour).
enum class Content { Random, ZeroFree, Zeros, Command };

// Each of the four sets is built once, on first use, through the function-local statics. The
// lambda seeds its generator with 11 afresh for each content, so a set does not depend on which
// set was built first.
const std::vector<Bytes>& packets(Content content) {
    static const auto make = [](Content c) {
        std::vector<Bytes> set;
        std::mt19937 rng(11);
        for (std::size_t i = 0; i < kSetSize; ++i) {
            // A command packet is 18 fixed bytes followed by 5 random ones, 23 bytes in all. Every
            // packet in this set therefore has the same length, as in the 253-byte sets.
            if (c == Content::Command) {
                set.push_back({0,
                               0,
                               19,
                               0,
                               3,
                               7,
                               0,
                               0,
                               0,
                               1,
                               0,
                               0,
                               4,
                               0,
                               0,
                               0,
                               1,
                               2,
                               static_cast<std::uint8_t>(rng()),
                               static_cast<std::uint8_t>(rng()),
                               static_cast<std::uint8_t>(rng()),
                               static_cast<std::uint8_t>(rng()),
                               static_cast<std::uint8_t>(rng())});
                continue;
            }
            Bytes p(kPacketSize, 0);
            for (auto& x : p) {
                // ZeroFree draws 1 + rng() % 255, giving 1 to 255, so no byte is ever zero. Zeros
                // leaves the packet as it was filled, all 0.
                x = c == Content::Random     ? static_cast<std::uint8_t>(rng())
                    : c == Content::ZeroFree ? static_cast<std::uint8_t>(1 + rng() % 255)
                                             : 0;
            }
            set.push_back(std::move(p));
        }
        return set;
    };
    // The array is indexed by the enum's value, so its order must stay Random, ZeroFree, Zeros,
    // Command, the order the enum declares.
    static const std::vector<Bytes> sets[] = {make(Content::Random), make(Content::ZeroFree),
                                              make(Content::Zeros), make(Content::Command)};
    return sets[static_cast<int>(content)];
}

// Encoded with the plain encoder, so both decode benchmarks start from identical input. The resize
// trims each buffer to the length the encoder returns.
const std::vector<Bytes>& encodedPackets(Content content) {
    static const auto make = [](Content c) {
        std::vector<Bytes> set;
        for (const Bytes& p : packets(c)) {
            Bytes e(p.size() + 2);
            e.resize(plainCobsEncode(p.data(), p.size(), e.data()));
            set.push_back(std::move(e));
        }
        return set;
    };
    static const std::vector<Bytes> sets[] = {make(Content::Random), make(Content::ZeroFree),
                                              make(Content::Zeros), make(Content::Command)};
    return sets[static_cast<int>(content)];
}

// A length the compiler cannot see, so the copy is a real memcpy call.
std::size_t opaque(std::size_t n) {
    // DoNotOptimize makes the compiler treat n as read and possibly changed, so it cannot fold the
    // length into the memcpy below.
    benchmark::DoNotOptimize(n);
    return n;
}

// All packets in a set share one length, so set[0]'s size serves for every copy.
void BM_Memcpy(benchmark::State& state, Content content) {
    const auto& set = packets(content);
    const std::size_t n = opaque(set[0].size());
    std::uint8_t out[256];
    std::size_t i = 0;
    for (auto _ : state) {
        // i++ % kSetSize walks the 64 packets in turn and wraps back to the first.
        std::memcpy(out, set[i++ % kSetSize].data(), n);
        benchmark::DoNotOptimize(out);
        // ClobberMemory makes the stores to out count as observed, so the copy cannot be dropped.
        benchmark::ClobberMemory();
    }
    // Throughput counts raw packet bytes for memcpy, encode and decode alike, so their
    // bytes-per-second figures compare directly.
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(packets(content)[0].size()));
}

// kPlain is a template argument, so the choice between encoders is fixed at compile time and the
// loop carries no branch for it.
template <bool kPlain>
void cobsEncode(benchmark::State& state, Content content) {
    const COBSEncoder cobs;
    const auto& set = packets(content);
    std::uint8_t out[256];
    std::size_t i = 0;
    for (auto _ : state) {
        const Bytes& p = set[i++ % kSetSize];
        benchmark::DoNotOptimize(kPlain ? plainCobsEncode(p.data(), p.size(), out)
                                        : cobs.encode(p.data(), p.size(), out));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(packets(content)[0].size()));
}

template <bool kPlain>
void cobsDecode(benchmark::State& state, Content content) {
    const COBSEncoder cobs;
    const auto& set = encodedPackets(content);
    std::uint8_t out[256];
    std::size_t i = 0;
    for (auto _ : state) {
        const Bytes& e = set[i++ % kSetSize];
        benchmark::DoNotOptimize(kPlain ? plainCobsDecode(e.data(), e.size(), out)
                                        : cobs.decode(e.data(), e.size(), out));
        benchmark::ClobberMemory();
    }
    // Decode throughput is counted in decoded bytes, the same count the encode and memcpy
    // benchmarks use.
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(packets(content)[0].size()));
}

void BM_CobsEncode(benchmark::State& state, Content c) {
    cobsEncode<false>(state, c);
}
void BM_CobsEncodePlain(benchmark::State& state, Content c) {
    cobsEncode<true>(state, c);
}
void BM_CobsDecode(benchmark::State& state, Content c) {
    cobsDecode<false>(state, c);
}
void BM_CobsDecodePlain(benchmark::State& state, Content c) {
    cobsDecode<true>(state, c);
}

// BENCHMARK_CAPTURE names each run "function/name", for example "BM_CobsEncode/random". ratioRows
// looks up exactly these names, so the two must change together.
#define PELIX_COBS_BENCHES(content, name)                 \
    BENCHMARK_CAPTURE(BM_Memcpy, name, content);          \
    BENCHMARK_CAPTURE(BM_CobsEncode, name, content);      \
    BENCHMARK_CAPTURE(BM_CobsEncodePlain, name, content); \
    BENCHMARK_CAPTURE(BM_CobsDecode, name, content);      \
    BENCHMARK_CAPTURE(BM_CobsDecodePlain, name, content)

PELIX_COBS_BENCHES(Content::Random, random);
PELIX_COBS_BENCHES(Content::ZeroFree, zero_free);
PELIX_COBS_BENCHES(Content::Zeros, zeros);
PELIX_COBS_BENCHES(Content::Command, command);

// ---- RLE expansion ----

// 40-byte runs between 24 random bytes: long tokens.
Bytes runsAndNoise() {
    // 4084 bytes in 64-byte strides. Bytes 0 to 39 of each stride become 0x20 and bytes 40 to 63
    // stay random. The last stride starts at 4032 and is clipped to the buffer's end by the min.
    Bytes b = randomBytes(4084, 5);
    for (std::size_t i = 0; i < b.size(); i += 64) {
        std::fill(b.begin() + static_cast<std::ptrdiff_t>(i),
                  b.begin() + static_cast<std::ptrdiff_t>(std::min(i + 40, b.size())), 0x20);
    }
    return b;
}

// Runs of 4 to 12 bytes, literals of 2 to 12 and single bytes: short tokens,
// where the cost per token shows.
Bytes shortTokens() {
    std::mt19937 rng(6);
    Bytes b;
    // The loop stops once at least 4000 bytes exist. The last token adds at most 12 more, so the
    // input stays near 4011 bytes at most, inside the 4096-byte buffers.
    while (b.size() < 4000) {
        switch (rng() % 3) {
            case 0:
                // Run of 4 to 12 copies of one random byte.
                b.insert(b.end(), 4 + rng() % 9, static_cast<std::uint8_t>(rng()));
                break;
            case 1:
                // Literal of 2 to 12 random bytes.
                for (std::size_t k = 2 + rng() % 11; k > 0; --k) {
                    b.push_back(static_cast<std::uint8_t>(rng()));
                }
                break;
            default:
                // A single byte from 0 to 0xFD. The token parse in TokenSet reads any byte other
                // than 0xFE and 0xFF as one raw byte.
                b.push_back(static_cast<std::uint8_t>(rng() % 0xFE));
                break;
        }
    }
    return b;
}

struct TokenSet {
    Bytes raw;
    Bytes encoded;
    // The tokens taken apart once: a run is {value, count}, a literal (or a
    // single raw byte) {offset of its bytes in `encoded`, count}.
    struct Token {
        bool run;
        std::uint8_t value;
        std::uint32_t offset;
        std::uint32_t count;
    };
    std::vector<Token> tokens;

    // encoded starts with 4096 bytes of room and is cut to the length compressToBuffer returns.
    explicit TokenSet(Bytes data) : raw(std::move(data)), encoded(4096) {
        encoded.resize(RLECompressor::compressToBuffer(raw.data(), raw.size(), encoded.data(),
                                                       encoded.size()));
        // Walks the compressed bytes as the expander would. 0xFF starts a 3-byte run token. 0xFE
        // starts a literal with a 2-byte header followed by count bytes. Any other byte stands for
        // itself.
        for (std::size_t a = 0; a < encoded.size();) {
            const std::uint8_t b = encoded[a];
            if (b == 0xFF) {
                // For example, FF 08 20 becomes a run of 8 + 4 = 12 bytes of 0x20.
                tokens.push_back({true, encoded[a + 2], 0, encoded[a + 1] + 4u});
                a += 3;
            } else if (b == 0xFE) {
                tokens.push_back(
                    {false, 0, static_cast<std::uint32_t>(a + 2), encoded[a + 1] + 1u});
                // The literal's header is 2 bytes and it has encoded[a + 1] + 1 bytes of its own,
                // so the walk advances 3 + encoded[a + 1] bytes.
                a += 3 + encoded[a + 1];
            } else {
                tokens.push_back({false, 0, static_cast<std::uint32_t>(a), 1});
                a += 1;
            }
        }
    }
};

const TokenSet& tokenSet(int which) {
    // Index 0 is runs_and_noise and 1 is short_tokens, matching the numbers passed in
    // PELIX_RLE_BENCHES.
    static const TokenSet sets[] = {TokenSet(runsAndNoise()), TokenSet(shortTokens())};
    return sets[which];
}

// The baseline writes the same output bytes with memset and memcpy, from tokens parsed beforehand.
// It measures only the writes, without any cost of reading the token stream.
void BM_RleTokenCopy(benchmark::State& state, int which) {
    const TokenSet& set = tokenSet(which);
    std::uint8_t out[4096];
    for (auto _ : state) {
        std::size_t w = 0;
        for (const auto& t : set.tokens) {
            if (t.run) {
                std::memset(out + w, t.value, t.count);
            } else {
                std::memcpy(out + w, set.encoded.data() + t.offset, t.count);
            }
            w += t.count;
        }
        benchmark::DoNotOptimize(w);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(set.raw.size()));
}

template <bool kPlain>
void rleExpand(benchmark::State& state, int which) {
    const TokenSet& set = tokenSet(which);
    std::uint8_t out[4096];
    for (auto _ : state) {
        const std::size_t n =
            kPlain ? plainRleExpand(set.encoded.data(), set.encoded.size(), out, sizeof out)
                   : RLECompressor::decompressToBuffer(set.encoded.data(), set.encoded.size(), out,
                                                       sizeof out);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
        // An expansion of the wrong length ends the benchmark with an error, so a broken expander
        // cannot report a fast time.
        if (n != set.raw.size()) {
            state.SkipWithError("expansion lost bytes");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(set.raw.size()));
}

void BM_RleExpand(benchmark::State& state, int which) {
    rleExpand<false>(state, which);
}
void BM_RleExpandPlain(benchmark::State& state, int which) {
    rleExpand<true>(state, which);
}

#define PELIX_RLE_BENCHES(which, name)               \
    BENCHMARK_CAPTURE(BM_RleTokenCopy, name, which); \
    BENCHMARK_CAPTURE(BM_RleExpand, name, which);    \
    BENCHMARK_CAPTURE(BM_RleExpandPlain, name, which)

PELIX_RLE_BENCHES(0, runs_and_noise);
PELIX_RLE_BENCHES(1, short_tokens);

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

// ---- Name ids ----

// The zone names of a few commands, hashed again and again: the cache's
// answer against the MD5 that defines it.
template <bool kMd5>
void nameIds(benchmark::State& state) {
    // i++ & 3 cycles through the four names, the same names and order that BM_ColourCommand uses.
    const std::string_view names[] = {"zone1", "main", "front-left", "ceiling"};
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string_view name = names[i++ & 3];
        benchmark::DoNotOptimize(kMd5 ? IDCreator::createIdHelper(name)
                                      : IDCreator::createId(name));
    }
}
void BM_NameId(benchmark::State& state) {
    nameIds<false>(state);
}
void BM_NameIdMd5(benchmark::State& state) {
    nameIds<true>(state);
}
BENCHMARK(BM_NameId);
BENCHMARK(BM_NameIdMd5);

// ---- Sending ----

// A whole send: build, compress when it pays, packetise, frame.
void BM_SendTransmission(benchmark::State& state, std::size_t len, bool zeros) {
    COBSEncoder cobs;
    PacketSerial<Packet> framer(&cobs, Packet::maxPacketSize());
    std::size_t written = 0;
    // The callback only adds up byte counts. written is a total over all iterations, and the
    // counter below divides it by the iteration count to give bytes per command.
    framer.setWriteCallback([&](const std::uint8_t*, std::size_t n) { written += n; });
    PelixTP<Packet> tp(framer);
    // The all-zero payload is compressible and the random one is not, so the two 4084-byte cases
    // take different paths through "compress when it pays".
    const Bytes payload = zeros ? Bytes(len, 0) : randomBytes(len, 3);
    for (auto _ : state) {
        if (!tp.sendTransmission(payload.data(), payload.size(), TransmissionType::Command)) {
            state.SkipWithError("send failed");
            break;
        }
    }
    benchmark::DoNotOptimize(written);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(len));
    state.counters["wire_bytes_per_cmd"] =
        benchmark::Counter(static_cast<double>(written), benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(BM_SendTransmission, random_7, 7, false);
BENCHMARK_CAPTURE(BM_SendTransmission, random_238, 238, false);
BENCHMARK_CAPTURE(BM_SendTransmission, random_4084, 4084, false);
BENCHMARK_CAPTURE(BM_SendTransmission, zeros_4084, 4084, true);

// The far end of the link for the colour command: answers the handshake the
// way a device does (on a thread of its own) and afterwards only counts what
// the host writes.
class AnsweringStream final : public ISerialIO {
  public:
    // Joins the answering thread before the members it uses are destroyed.
    ~AnsweringStream() override {
        if (answer_.joinable()) {
            answer_.join();
        }
    }

    // Every byte counts toward written_. Bytes are gathered into frame_ only until the first
    // answer, and a frame is complete when its last byte is 0x00.
    void writeBytes(const std::uint8_t* data, std::size_t length) override {
        written_ += length;
        if (answered_) {
            return;
        }
        frame_.insert(frame_.end(), data, data + length);
        if (frame_.empty() || frame_.back() != 0x00) {
            return;
        }
        // One packet: 4-byte packet header, 12-byte transmission header,
        // then the request {type, u32 id, source}.
        Bytes raw(frame_.size());
        // Decodes the frame without its final 0x00 delimiter, hence size() - 1.
        raw.resize(plainCobsDecode(frame_.data(), frame_.size() - 1, raw.data()));
        frame_.clear();
        // A frame needs at least 4 + 12 + 5 = 21 bytes, and the request's type byte, the first
        // after both headers, must be 0. Any other frame is dropped and no answer is sent.
        if (raw.size() < 4 + 12 + 5 || raw[16] != 0) {
            return;
        }
        // Set before the thread starts, so every later write is only counted.
        answered_ = true;
        Bytes response(5 + sizeof(Response::ResponseHandshakeInfo), 0);
        // The reply begins with the request's own 5 bytes (type and u32 id), so it names the
        // request it answers.
        std::memcpy(response.data(), raw.data() + 16, 5);
        Response::ResponseHandshakeInfo info{};
        info.status = 1;
        info.versionMajor = 4;
        std::memcpy(response.data() + 5, &info, sizeof info);
        // The response is captured by value, because the local vector ends when writeBytes
        // returns.
        answer_ = std::thread([this, response] { deliver(response); });
    }

    // The mutex keeps this store from racing with deliver, which reads read_ on the answer thread.
    void setReadCallback(ReadCallback callback) override {
        std::lock_guard<std::mutex> lock(mutex_);
        read_ = std::move(callback);
    }

    std::size_t written() const { return written_; }

  private:
    // Encodes the response with a codec, framer and PelixTP of its own, as the device's side
    // would. It hands the whole wire image to the read callback in one call.
    void deliver(const Bytes& response) {
        COBSEncoder cobs;
        PacketSerial<Packet> framer(&cobs, Packet::maxPacketSize());
        Bytes wire;
        framer.setWriteCallback(
            [&](const std::uint8_t* d, std::size_t n) { wire.insert(wire.end(), d, d + n); });
        PelixTP<Packet> tp(framer);
        tp.sendTransmission(response.data(), response.size(), TransmissionType::Response);
        std::lock_guard<std::mutex> lock(mutex_);
        if (read_) {
            read_(wire.data(), wire.size());
        }
    }

    std::size_t written_ = 0;
    bool answered_ = false;
    Bytes frame_;
    std::mutex mutex_;
    ReadCallback read_;
    std::thread answer_;
};

struct ConnectedCore {
    OrblineCore core;
    AnsweringStream* stream = nullptr;

    // The unique_ptr lets go of the stream before Connect. stream keeps a plain pointer so the
    // benchmark can read the byte count.
    bool connect() {
        auto owned = std::make_unique<AnsweringStream>();
        stream = owned.get();
        return static_cast<BasePelixDevice&>(core).Connect(owned.release());
    }
};

// Set by main only when the connection succeeded. BM_ColourCommand skips itself while it is null.
ConnectedCore* connectedCore = nullptr;

// One colour command from the core's commander down to the stream's
// writeBytes: hashing the zone name, the LED record, the command message,
// the transmission, its packet and its COBS frame.
void BM_ColourCommand(benchmark::State& state) {
    if (connectedCore == nullptr) {
        state.SkipWithError("no connected core");
        return;
    }
    const LEDCommander& commander = connectedCore->core.GetLEDCommander();
    const std::string_view zones[] = {"zone1", "main", "front-left", "ceiling"};
    // The count is taken before the loop, so the handshake's bytes never enter the 25-byte check.
    const std::size_t before = connectedCore->stream->written();
    std::uint8_t shade = 0;
    for (auto _ : state) {
        // shade & 3 picks the zone, and the red channel changes on each call. shade is a uint8_t,
        // so it wraps from 255 back to 0.
        commander.SetColor(zones[shade & 3], {shade, 0x20, 0x40});
        ++shade;
    }
    const std::size_t bytes = connectedCore->stream->written() - before;
    // Each command must add exactly 25 bytes. For example, 1000 iterations must write 25000 bytes.
    // The 25 is also the count that kColourWireSeconds is computed from.
    if (bytes != 25 * static_cast<std::size_t>(state.iterations())) {
        state.SkipWithError("a colour command is not 25 bytes on the wire");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ColourCommand);

// ---- Receiving ----

// A recorded stream of mixed transmissions as a device would send them:
// events, responses, module data of several sizes, some compressible.
const Bytes& mixedStream() {
    // Built once with seed 4. It holds 200 transmissions with sizes drawn from seven lengths, and
    // their types cycle Event, Response, ModuleData.
    static const Bytes wire = [] {
        COBSEncoder cobs;
        PacketSerial<Packet> framer(&cobs, Packet::maxPacketSize());
        Bytes out;
        framer.setWriteCallback(
            [&](const std::uint8_t* d, std::size_t n) { out.insert(out.end(), d, d + n); });
        PelixTP<Packet> tp(framer);
        std::mt19937 rng(4);
        const TransmissionType types[] = {TransmissionType::Event, TransmissionType::Response,
                                          TransmissionType::ModuleData};
        for (int i = 0; i < 200; ++i) {
            const std::size_t sizes[] = {22, 27, 60, 237, 400, 1500, 4084};
            const std::size_t len = sizes[rng() % 7];
            Bytes payload = randomBytes(len, static_cast<unsigned>(i));
            // Every fourth payload has its first half zeroed, which gives the receive path some
            // compressible transmissions.
            if (i % 4 == 0) {
                std::fill(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(len / 2),
                          0);
            }
            tp.sendTransmission(payload.data(), payload.size(), types[i % 3]);
        }
        return out;
    }();
    return wire;
}

// The same bytes copied in the serial reader's 512-byte reads.
void BM_MemcpyStream(benchmark::State& state) {
    const Bytes& wire = mixedStream();
    Bytes out(wire.size());
    for (auto _ : state) {
        // Copies in 512-byte steps. The min shortens the last step to whatever remains.
        for (std::size_t at = 0; at < wire.size(); at += 512) {
            std::memcpy(out.data() + at, wire.data() + at,
                        opaque(std::min<std::size_t>(512, wire.size() - at)));
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(wire.size()));
}
BENCHMARK(BM_MemcpyStream);

// Bytes in, transmissions out (decompressed as the listener does), in the
// serial reader's 512-byte reads.
void BM_ReceivePath(benchmark::State& state) {
    const Bytes& wire = mixedStream();
    std::size_t transmissions = 0;
    for (auto _ : state) {
        // A new codec, framer and PelixTP each iteration, so every pass starts from an empty
        // receive state. Their setup is part of the measured time.
        COBSEncoder cobs;
        PacketSerial<Packet> framer(&cobs, Packet::maxPacketSize());
        PelixTP<Packet> tp(framer);
        tp.setOnNewTransmission([&](Transmission::Transmission* t) {
            t = RLECompressor::decompress(t);
            benchmark::DoNotOptimize(t->getPayloadBytes());
            ++transmissions;
            t->unref();
        });
        // start() is called before any bytes are fed to the framer.
        tp.start();
        for (std::size_t at = 0; at < wire.size(); at += 512) {
            framer.processReadData(wire.data() + at, std::min<std::size_t>(512, wire.size() - at));
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(wire.size()));
    // kAvgIterations divides the running total by the iteration count, giving transmissions per
    // pass over the stream.
    state.counters["transmissions"] =
        benchmark::Counter(static_cast<double>(transmissions), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ReceivePath);

// 25 bytes of 10 bits (start, 8 data, stop) at 230400 baud.
constexpr double kColourWireSeconds = 25.0 * 10.0 / 230400.0;

// A target of 0 prints the ratio without a verdict. Otherwise baseline time divided by figure time
// must reach the target.
std::vector<pelix::bench::RatioRow> ratioRows() {
    std::vector<pelix::bench::RatioRow> rows;
    // Targets: 1/5 of memcpy on random and zero-free packets; all-zero ones
    // no slower than the byte-at-a-time form. The 23-byte command packet is
    // shown for the command path.
    for (const char* content : {"random", "zero_free", "zeros", "command"}) {
        const std::string c = content;
        const std::string size = c == "command" ? "23 B " : "253 B ";
        // A target of 0.2 allows the codec up to 5 times memcpy's time on the same bytes.
        const double target = c == "random" || c == "zero_free" ? 0.2 : 0;
        // A target of 1.0 means the codec must be at least as fast as the byte-at-a-time form.
        const double plainTarget = c == "zeros" ? 1.0 : 0;
        rows.push_back({"COBS encode " + size + c + " vs memcpy", "BM_CobsEncode/" + c,
                        "BM_Memcpy/" + c, target});
        rows.push_back({"COBS encode " + size + c + " vs byte-at-a-time", "BM_CobsEncode/" + c,
                        "BM_CobsEncodePlain/" + c, plainTarget});
        rows.push_back({"COBS decode " + size + c + " vs memcpy", "BM_CobsDecode/" + c,
                        "BM_Memcpy/" + c, target});
        rows.push_back({"COBS decode " + size + c + " vs byte-at-a-time", "BM_CobsDecode/" + c,
                        "BM_CobsDecodePlain/" + c, plainTarget});
    }
    for (const char* set : {"runs_and_noise", "short_tokens"}) {
        const std::string s = set;
        // A target of 0.5 allows up to twice the time of the parsed memset/memcpy copy.
        rows.push_back({"RLE expand " + s + " vs memset/memcpy", "BM_RleExpand/" + s,
                        "BM_RleTokenCopy/" + s, 0.5});
        rows.push_back({"RLE expand " + s + " vs byte-at-a-time", "BM_RleExpand/" + s,
                        "BM_RleExpandPlain/" + s, 0});
    }
    rows.push_back({"name id, cached, vs its MD5", "BM_NameId", "BM_NameIdMd5", 0});
    // The wire time is 25 * 10 / 230400 s, about 1.085 ms. A ratio of 8000 therefore requires a
    // command to cost no more than about 136 ns of CPU.
    rows.push_back({"colour command vs its wire time at 230400 baud", "BM_ColourCommand", "", 8000,
                    kColourWireSeconds});
    // A target of 0.1 allows the receive path up to 10 times the plain copy of the same stream.
    rows.push_back(
        {"receive path (512-byte reads) vs memcpy", "BM_ReceivePath", "BM_MemcpyStream", 0.1});
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Connected before any benchmark runs. If the connection fails, the global stays null and
    // BM_ColourCommand reports the error instead of running.
    auto core = std::make_unique<ConnectedCore>();
    if (core->connect()) {
        connectedCore = core.get();
    }
    pelix::bench::RatioReporter reporter(ratioRows());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The global is cleared before the core is destroyed, so nothing can reach it once it is gone.
    connectedCore = nullptr;
    core.reset();
    return 0;
}
