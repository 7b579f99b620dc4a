/*
 * Exercises PelixTP on top of PacketSerial with COBS framing. A loopback fixture sends through one
 * link and records every frame it writes. It then feeds the joined frames to a second link in
 * random-sized chunks and checks packet ids, body lengths, the transmission header and the payload
 * that arrives. A receive fixture hands hand-made packets straight to handlePacket to check
 * reassembly, clamping, abandonment and the single log line each failure writes. Both fixtures
 * derive from PoolCheckedTest, and the last test covers the CAN packet form, whose body cannot
 * hold a transmission header.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ProtocolTestSupport.hpp"
#include "protocol/COBSEncoder.hpp"
#include "protocol/PacketSerial.hpp"
#include "protocol/PelixTP.hpp"
#include "protocol/RLECompressor.hpp"
#include "support/LogCapture.hpp"

using pelix::internal::COBSEncoder;
using pelix::internal::PacketCANHeader;
using pelix::internal::PacketHeader;
using pelix::internal::PacketSerial;
using pelix::internal::PelixTP;
using pelix::internal::RLECompressor;
using pelix::internal::TPacket;
using pelix::internal::Transmission::Transmission;
using pelix::internal::Transmission::TransmissionHeader;
using pelix::internal::Transmission::TransmissionType;
using pelix::test::Bytes;
using pelix::test::LogCapture;
using pelix::test::payloadOf;
using pelix::test::pool;

namespace {

using Packet = TPacket<PacketHeader>;

// What the loopback receiver keeps of each transmission: the header copied by value and the
// payload bytes, so both stay valid after the transmission is unreffed.
struct Received {
    TransmissionHeader header;
    Bytes payload;
};

// Fills n bytes with the low byte of each draw. The fixture's fixed seed makes every run repeat
// the same data.
Bytes randomBytes(std::size_t n, std::mt19937& rng) {
    Bytes b(n);
    for (auto& x : b) {
        x = static_cast<std::uint8_t>(rng());
    }
    return b;
}

// Two links back to back: A's writes are recorded and fed to B in random
// chunks; B's transmissions are decompressed as the listener does and kept.
class LoopbackTest : public pelix::test::PoolCheckedTest {
  protected:
    LoopbackTest() {
        // Each write from A is copied into its own frame, so tests can count, inspect, drop or
        // reorder frames before deliver.
        framerA.setWriteCallback(
            [this](const std::uint8_t* d, std::size_t n) { frames.emplace_back(d, d + n); });
        tpB.setOnNewTransmission([this](Transmission* t) {
            // decompress takes over the reference it is given and returns the transmission to
            // read, possibly the same one, so only its result is unreffed.
            t = RLECompressor::decompress(t);
            received.push_back({*t->getHeader(), payloadOf(*t)});
            t->unref();
        });
        // Both packetisers are started before any test body runs.
        tpA.start();
        tpB.start();
    }

    // Feeds every recorded frame to B, cut at random points.
    void deliver() {
        // Joining the frames first means a chunk can end inside one frame and start in the next,
        // so B's framer must carry partial frames across calls.
        Bytes wire;
        for (const auto& f : frames) {
            wire.insert(wire.end(), f.begin(), f.end());
        }
        std::size_t at = 0;
        while (at < wire.size()) {
            // Chunks are 1 to 300 bytes, never 0, and the last one is trimmed to what remains.
            const std::size_t n = std::min<std::size_t>(1 + rng() % 300, wire.size() - at);
            framerB.processReadData(wire.data() + at, n);
            at += n;
        }
    }

    // Decodes a recorded frame back into its packet.
    Packet packetOf(const Bytes& frame) {
        // The output buffer is as large as the frame, which is enough because COBS decoding never
        // grows the data.
        Bytes raw(frame.size());
        // size() - 1 drops the frame's trailing delimiter byte before decoding; the buffer is then
        // shrunk to the decoded length.
        raw.resize(cobs.decode(frame.data(), frame.size() - 1, raw.data()));
        return Packet::fromBuffer(raw.data(), raw.size());
    }

    // A fixed seed, so the random payloads and chunk cuts are the same on every run.
    std::mt19937 rng{3};
    COBSEncoder cobs;
    // Both framers share the one encoder and size their buffers to the largest packet.
    PacketSerial<Packet> framerA{&cobs, Packet::maxPacketSize()};
    PacketSerial<Packet> framerB{&cobs, Packet::maxPacketSize()};
    // tpA only sends and tpB only receives; frames pass from one to the other only through
    // deliver.
    PelixTP<Packet> tpA{framerA};
    PelixTP<Packet> tpB{framerB};
    std::vector<Bytes> frames;
    std::vector<Received> received;
    LogCapture log;
};

// Sends payloads of several lengths and checks how they are split into packets and that they
// arrive whole.
TEST_F(LoopbackTest, PayloadsArriveIntactInTheExpectedPackets) {
    struct Case {
        std::size_t length;
        std::vector<unsigned> bodies;  // bodyLength of each packet on the wire
    };
    // With 249 body bytes per packet and a 12-byte header in the first, 4084 bytes need 4096 on
    // the wire: sixteen full packets and then 112 bytes more.
    const std::vector<unsigned> sixteen(16, 249);
    std::vector<unsigned> largest = sixteen;
    largest.push_back(112);
    // 0 bytes leave only the 12-byte header; 7 bytes give 19; 237 bytes exactly fill the first
    // packet at 249; one more byte, 238, spills into a second packet of 1 byte.
    const std::vector<Case> cases = {
        {0, {12}}, {7, {19}}, {237, {249}}, {238, {249, 1}}, {4084, largest}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        // Cleared for each case, because the fixture's vectors are shared by all cases.
        frames.clear();
        received.clear();
        const Bytes payload = randomBytes(c.length, rng);
        // Random bytes are expected to fail the compression sampling, so the received header
        // reports them as uncompressed.
        ASSERT_TRUE(tpA.sendTransmission(payload.data(), payload.size(), TransmissionType::File));

        ASSERT_EQ(frames.size(), c.bodies.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const Packet p = packetOf(frames[i]);
            // Ids start at 0 in each transmission and rise by one per packet.
            EXPECT_EQ(p.header.id, i);
            EXPECT_EQ(p.header.bodyLength, c.bodies[i]);
            EXPECT_EQ(p.header.reserved, 0);
        }
        deliver();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].header.type, TransmissionType::File);
        // packetCount in the received header equals the number of frames A wrote.
        EXPECT_EQ(received[0].header.packetCount, c.bodies.size());
        EXPECT_EQ(received[0].header.version, 4);
        EXPECT_FALSE(received[0].header.compressed());
        EXPECT_EQ(received[0].payload, payload);
    }
}

// An all-zero payload of the largest length shrinks enough to go in a single packet.
TEST_F(LoopbackTest, ZerosTravelCompressedInOnePacket) {
    const Bytes zeros(4084, 0x00);
    ASSERT_TRUE(tpA.sendTransmission(zeros.data(), zeros.size(), TransmissionType::Command));
    // 96 token bytes plus the 12-byte header fit in one 249-byte body.
    ASSERT_EQ(frames.size(), 1u);
    // The transmission header is read from the start of the first packet's body.
    const auto header = TransmissionHeader::readFrom(packetOf(frames[0]).body);
    EXPECT_TRUE(header.compressed());
    EXPECT_EQ(header.dataLength, 96u);  // 31 runs of 130 and one of 54
    deliver();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].payload, zeros);
}

// 4085 is one byte past the largest payload, since 12 + 4084 already fill 4096 bytes.
TEST_F(LoopbackTest, OversizedMessagesAreRefused) {
    const Bytes big(4085, 0x11);
    EXPECT_FALSE(tpA.sendTransmission(big.data(), big.size(), TransmissionType::File));
    // The refusal happens before any frame is written.
    EXPECT_TRUE(frames.empty());
    EXPECT_TRUE(log.contains("ERROR - PelixTP: Failed to build transmission"));

    // The pointer overload rejects null with its own log line.
    EXPECT_FALSE(tpA.sendTransmission(nullptr));
    EXPECT_TRUE(log.contains("ERROR - PelixTP: Null transmission pointer"));
}

TEST_F(LoopbackTest, ThrowingWriteCallbackReturnsTheSlot) {
    // A stream that fails by throwing must not cost a pool slot per send; the
    // fixture checks that every slot is free afterwards.
    framerA.setWriteCallback(
        [](const std::uint8_t*, std::size_t) { throw std::runtime_error("write failed"); });
    const Bytes zeros(4084, 0);  // compressed: the slot is replaced on the way
    const Bytes small{1, 2, 3};
    // The exception passes out of sendTransmission. The pool check after the test shows the slot
    // came back for both the compressed payload and the plain one.
    EXPECT_THROW(tpA.sendTransmission(zeros.data(), zeros.size(), TransmissionType::Command),
                 std::runtime_error);
    EXPECT_THROW(tpA.sendTransmission(small.data(), small.size(), TransmissionType::Command),
                 std::runtime_error);
}

TEST_F(LoopbackTest, PrebuiltTransmissionIsSentAsItStands) {
    const Bytes data(100, 0x00);  // compressible, but this form never compresses
    Transmission* t = Transmission::build(TransmissionType::Request, data.data(), data.size(), 1);
    ASSERT_TRUE(tpA.sendTransmission(t));
    // The zeros went out as given, with their length unchanged.
    EXPECT_EQ(t->getHeader()->dataLength, 100u);
    t->unref();  // the caller keeps its reference
    deliver();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].payload, data);
}

// Two transmissions of the same length, three packets each, with frames lost
// or damaged on the wire: a collection never takes another transmission's
// packets, so nothing spliced is delivered, and the next whole transmission
// arrives intact.
TEST_F(LoopbackTest, LostFramesNeverSpliceTwoTransmissions) {
    // 600 bytes plus the 12-byte header give bodies of 249, 249 and 114, so each transmission
    // takes three packets. Both share the same packet count, so only ids and order tell them
    // apart.
    const Bytes a = randomBytes(600, rng);
    const Bytes b = randomBytes(600, rng);
    ASSERT_TRUE(tpA.sendTransmission(a.data(), a.size(), TransmissionType::File));
    ASSERT_TRUE(tpA.sendTransmission(b.data(), b.size(), TransmissionType::File));
    ASSERT_EQ(frames.size(), 6u);
    const std::vector<Bytes> wireA(frames.begin(), frames.begin() + 3);
    const std::vector<Bytes> wireB(frames.begin() + 3, frames.end());
    // A frame that yields no valid packet.
    const Bytes damaged = {0x05, 0x11, 0x00};

    struct Case {
        const char* name;
        std::vector<Bytes> wire;
        std::vector<Bytes> delivered;
    };
    // Each case's wire is followed by an intact copy of B, which must always arrive last.
    const std::vector<Case> cases = {
        {"nothing lost", {wireA[0], wireA[1], wireA[2], wireB[0], wireB[1], wireB[2]}, {a, b}},
        {"A's end and B's start lost", {wireA[0], wireA[1], wireB[1], wireB[2]}, {}},
        {"A's middle lost", {wireA[0], wireA[2]}, {}},
        {"a damaged frame, then a packet with the id expected next",
         {wireA[0], damaged, wireB[1], wireB[2]},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        received.clear();
        frames = c.wire;
        // The appended copy of B checks that reassembly recovers after every fault.
        frames.insert(frames.end(), wireB.begin(), wireB.end());
        deliver();
        std::vector<Bytes> payloads;
        for (const auto& r : received) {
            payloads.push_back(r.payload);
        }
        std::vector<Bytes> expected = c.delivered;
        expected.push_back(b);
        EXPECT_EQ(payloads, expected);
    }
}

// A packet as the device would send it.
Packet makePacket(std::uint16_t id, const Bytes& body) {
    // Zero-initialised, so the reserved header bits and the unused body bytes are zero.
    Packet p{};
    p.header.id = id;
    // bodyLength is one byte; the callers' bodies are all far shorter than 256.
    p.header.bodyLength = static_cast<std::uint8_t>(body.size());
    std::copy(body.begin(), body.end(), p.body);
    return p;
}

// A first packet: the header claiming dataLength and packetCount, then payload.
Packet firstPacket(std::uint32_t dataLength, std::uint16_t packetCount, const Bytes& payload) {
    // Only the fields the receiver checks are set; version 4 matches what the sender writes.
    TransmissionHeader h{};
    h.type = TransmissionType::Event;
    h.dataLength = dataLength;
    h.packetCount = packetCount;
    h.version = 4;
    // The header takes the first 12 bytes of the body, and the payload follows it.
    Bytes body(12);
    h.writeTo(body.data());
    body.insert(body.end(), payload.begin(), payload.end());
    // Id 0 marks the first packet.
    return makePacket(0, body);
}

// Feeds packets straight into PelixTP with no framing. tp is a unique_ptr, so a test can rebuild
// it for fresh reassembly state and destroy it before the fixture's pool check.
class ReceiveTest : public pelix::test::PoolCheckedTest {
  protected:
    ReceiveTest() {
        // The callback copies the payload and drops its reference at once, so delivered slots go
        // back to the pool.
        tp->setOnNewTransmission([this](Transmission* t) {
            delivered.push_back(payloadOf(*t));
            t->unref();
        });
    }

    COBSEncoder cobs;
    PacketSerial<Packet> framer{&cobs, Packet::maxPacketSize()};
    std::unique_ptr<PelixTP<Packet>> tp = std::make_unique<PelixTP<Packet>>(framer);
    std::vector<Bytes> delivered;
    LogCapture log;
};

TEST_F(ReceiveTest, ReassemblyTable) {
    struct Case {
        const char* name;
        std::vector<Packet> packets;
        std::vector<Bytes> delivered;
        const char* line;  // a line that must appear, or null for none at all
    };
    const Bytes abc = {0xA, 0xB, 0xC};
    // Numbers behind the cases: dataLength 4085 is reported as 4097, the size including the
    // 12-byte header. 0xFFFFFFFF is still refused even though adding 12 would wrap 32 bits. A
    // first packet with 5 body bytes cannot hold the header. In the clamp case 1 of 4 bytes has
    // arrived, so a 5-byte body is cut to the remaining 3. Three short packets that total 3 of 5
    // bytes end the collection at packetCount without any delivery.
    const std::vector<Case> cases = {
        {"one packet", {firstPacket(3, 1, abc)}, {abc}, nullptr},
        {"three packets",
         {firstPacket(5, 3, {1}), makePacket(1, {2, 3}), makePacket(2, {4, 5})},
         {{1, 2, 3, 4, 5}},
         nullptr},
        {"packet before the first",
         {makePacket(1, {1, 2})},
         {},
         "ERROR - PelixTP: Received packet 1 before first packet, dropping"},
        {"new first packet while collecting",
         {firstPacket(5, 2, {1}), firstPacket(3, 1, abc)},
         {abc},
         "WARNING - PelixTP: Discarding incomplete transmission, new first packet"},
        {"first packet too small",
         {makePacket(0, {1, 2, 3, 4, 5})},
         {},
         "ERROR - PelixTP: First packet too small (5) for header"},
        {"too large", {firstPacket(4085, 1, {})}, {}, "Transmission too large (4097), dropping"},
        {"length that wraps 32 bits",
         {firstPacket(0xFFFFFFFF, 1, {})},
         {},
         "Transmission too large (4294967295), dropping"},
        {"first payload past dataLength is cut",
         {firstPacket(2, 1, abc)},
         {{0xA, 0xB}},
         "ERROR - PelixTP: First packet payload 3 > declared dataLength 2"},
        {"subsequent packet is clamped",
         {firstPacket(4, 2, {1}), makePacket(1, {2, 3, 4, 5, 6})},
         {{1, 2, 3, 4}},
         "WARNING - PelixTP: Packet body 5 > remaining 3, clamping"},
        {"missing middle packet is not delivered",
         {firstPacket(5, 3, {1}), makePacket(2, {4, 5})},
         {},
         "WARNING - PelixTP: Abandoning incomplete transmission: packet 2 where 1 was expected"},
        {"packets after an abandoned collection are ignored until a first packet",
         {firstPacket(5, 3, {1}), makePacket(2, {4, 5}), makePacket(1, {2, 3}),
          makePacket(2, {4, 5}), firstPacket(3, 1, abc)},
         {abc},
         "WARNING - PelixTP: Abandoning incomplete transmission: packet 2 where 1 was expected"},
        {"a repeated packet abandons the collection",
         {firstPacket(5, 3, {1}), makePacket(1, {2, 3}), makePacket(1, {2, 3}),
          makePacket(2, {4, 5})},
         {},
         "WARNING - PelixTP: Abandoning incomplete transmission: packet 1 where 2 was expected"},
        {"short packets in order finish with the payload incomplete",
         {firstPacket(5, 3, {1}), makePacket(1, {2}), makePacket(2, {3})},
         {},
         "WARNING - PelixTP: Finalize with incomplete payload: 3/5 bytes"},
        {"the rest of a refused transmission is ignored quietly",
         {firstPacket(4085, 3, {}), makePacket(1, {1}), makePacket(2, {2})},
         {},
         "Transmission too large (4097), dropping"},
        {"packet count 0 never finishes", {firstPacket(3, 0, abc), makePacket(1, {})}, {}, nullptr},
        {"empty payload", {firstPacket(0, 1, {})}, {{}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new packetiser, and the callback is set again because it belonged to
        // the old one.
        tp = std::make_unique<PelixTP<Packet>>(framer);  // fresh reassembly state
        tp->setOnNewTransmission([this](Transmission* t) {
            delivered.push_back(payloadOf(*t));
            t->unref();
        });
        log.clear();
        delivered.clear();
        for (Packet p : c.packets) {
            tp->handlePacket(p);
        }
        EXPECT_EQ(delivered, c.delivered);
        if (c.line != nullptr) {
            EXPECT_TRUE(log.contains(c.line));
            // Exactly one line, so a fault is logged once and not again by the packets that follow
            // it.
            EXPECT_EQ(log.lines().size(), 1u) << "one line for each failure";
        } else {
            // The message is built only when the check fails, that is when lines() is not empty,
            // so indexing [0] there is in range.
            EXPECT_TRUE(log.lines().empty()) << log.lines()[0];
        }
    }
    // Destroying the packetiser returns any slot an unfinished collection still holds, before the
    // fixture checks the pool.
    tp.reset();
}

TEST_F(ReceiveTest, SlotsComeBackWithoutCallbackAndOnDestruction) {
    // With no callback a finished transmission has nowhere to go, so it must be dropped and its
    // slot freed.
    tp->setOnNewTransmission(nullptr);
    Packet p = firstPacket(3, 1, {1, 2, 3});
    tp->handlePacket(p);
    EXPECT_TRUE(log.contains("WARNING - PelixTP: No onNewTransmission callback, dropping"));
    // kSlotCount free slots means the dropped transmission went back to the pool.
    EXPECT_EQ(pool().freeSlotCount(), pelix::internal::Transmission::TransmissionPool::kSlotCount);

    // A collection in progress holds its slot until the packetiser goes.
    Packet open = firstPacket(300, 2, {1});
    // 300 bytes need two packets and only the first is given, so the collection stays open.
    tp->handlePacket(open);
    EXPECT_EQ(pool().freeSlotCount(),
              pelix::internal::Transmission::TransmissionPool::kSlotCount - 1);
    // Resetting frees that slot before the fixture checks the pool.
    tp.reset();
}

TEST_F(ReceiveTest, ExhaustedPoolDropsTheTransmission) {
    std::vector<pelix::internal::Transmission::TransmissionSlot*> all;
    // Takes slots until acquire returns null, so none is left for the incoming first packet.
    while (auto* slot = pool().acquire(10)) {
        all.push_back(slot);
    }
    Packet p = firstPacket(3, 1, {1, 2, 3});
    tp->handlePacket(p);
    EXPECT_TRUE(log.contains("ERROR - PelixTP: No transmission slots available"));
    EXPECT_TRUE(delivered.empty());
    // Giving the slots back lets the fixture's pool check pass.
    for (auto* slot : all) {
        pool().release(slot);
    }
}

// The CAN packet form cannot carry the 12-byte transmission header in one packet, so both sending
// and receiving must refuse cleanly.
TEST(PelixTPCan, HeaderDoesNotFitTheCanForm) {
    using CanPacket = TPacket<PacketCANHeader>;
    LogCapture log;
    COBSEncoder cobs;
    PacketSerial<CanPacket> framer(&cobs, CanPacket::maxPacketSize());
    int writes = 0;
    framer.setWriteCallback([&](const std::uint8_t*, std::size_t) { ++writes; });
    PelixTP<CanPacket> tp(framer);

    const Bytes command = {1, 2, 3};
    EXPECT_FALSE(tp.sendTransmission(command.data(), command.size(), TransmissionType::Command));
    // Nothing reaches the write callback when the header does not fit.
    EXPECT_EQ(writes, 0);
    EXPECT_TRUE(log.contains("ERROR - PelixTP: Packet buffer too small for transmission header"));

    CanPacket first{};
    // A 5-byte body is below the 12 bytes the header needs.
    first.header.bodyLength = 5;
    tp.handlePacket(first);
    EXPECT_TRUE(log.contains("ERROR - PelixTP: First packet too small (5) for header"));
    // The refused first packet leaves every slot free.
    EXPECT_EQ(pool().freeSlotCount(), pelix::internal::Transmission::TransmissionPool::kSlotCount);

    // The CAN frame buffer holds 10 encoded bytes.
    framer.startReading();
    const Bytes eleven(11, 0x05);
    // Eleven nonzero bytes with no zero delimiter overrun the 10-byte buffer; the log reports the
    // index where it stopped.
    framer.processReadData(eleven.data(), eleven.size());
    EXPECT_TRUE(log.contains("tmpPacketBuffer overflow: idx=10"));
}

}  // namespace
