// The packetiser's two send forms: a message that is not worth compressing
// is cut into packets from the caller's bytes and needs no pool slot; one
// worth compressing is built in a slot first.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "ProtocolTestSupport.hpp"
#include "protocol/COBSEncoder.hpp"
#include "protocol/PacketSerial.hpp"
#include "protocol/PelixTP.hpp"
#include "support/LogCapture.hpp"

using pelix::internal::COBSEncoder;
using pelix::internal::PacketHeader;
using pelix::internal::PacketSerial;
using pelix::internal::PelixTP;
using pelix::internal::TPacket;
using pelix::internal::Transmission::TransmissionPool;
using pelix::internal::Transmission::TransmissionSlot;
using pelix::internal::Transmission::TransmissionType;
using pelix::test::Bytes;
using pelix::test::fromHex;
using pelix::test::LogCapture;
using pelix::test::pool;

namespace {

using Packet = TPacket<PacketHeader>;

class SendPathTest : public pelix::test::PoolCheckedTest {
  protected:
    SendPathTest() {
        framer.setWriteCallback(
            [this](const std::uint8_t* d, std::size_t n) { wire.insert(wire.end(), d, d + n); });
    }

    std::vector<TransmissionSlot*> holdEverySlot() {
        std::vector<TransmissionSlot*> held;
        while (TransmissionSlot* slot = pool().acquire(10)) {
            held.push_back(slot);
        }
        return held;
    }

    COBSEncoder cobs;
    PacketSerial<Packet> framer{&cobs, Packet::maxPacketSize()};
    PelixTP<Packet> tp{framer};
    Bytes wire;
    LogCapture log;
};

TEST_F(SendPathTest, CommandsGoOutWhileEveryPoolSlotIsHeld) {
    // The colour command of zone1 in (1, 2, 3): one packet, one frame.
    const Bytes command = fromHex("01 02 4F 24 01 02 03");
    const Bytes frame =
        fromHex("01 01 02 13 03 03 07 01 01 02 01 01 02 04 01 01 08 01 02 4F 24 01 02 03 00");

    std::vector<TransmissionSlot*> held = holdEverySlot();
    ASSERT_EQ(held.size(), TransmissionPool::kSlotCount);
    EXPECT_TRUE(tp.sendTransmission(command.data(), command.size(), TransmissionType::Command));
    EXPECT_EQ(wire, frame);

    // A message worth compressing still needs a slot, and without one
    // nothing of it goes out.
    wire.clear();
    const Bytes zeros(100, 0x00);
    EXPECT_FALSE(tp.sendTransmission(zeros.data(), zeros.size(), TransmissionType::File));
    EXPECT_TRUE(wire.empty());
    EXPECT_TRUE(log.contains("ERROR - PelixTP: Failed to build transmission"));

    for (TransmissionSlot* slot : held) {
        pool().release(slot);
    }
    wire.clear();
    EXPECT_TRUE(tp.sendTransmission(command.data(), command.size(), TransmissionType::Command));
    EXPECT_EQ(wire, frame);
}

// A device cannot finish a transmission that lost a packet, so once a write
// gives up the rest of the transmission stays unsent and the send says so;
// the deadline reaches every write, for both send forms.
TEST_F(SendPathTest, AWriteThatGivesUpEndsItsTransmission) {
    using Deadline = PacketSerial<Packet>::Deadline;
    const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::seconds(7);
    Bytes plain(700);
    Bytes runs(3000);  // runs of 8: compressed, still several packets
    for (std::size_t i = 0; i < plain.size(); ++i) {
        plain[i] = static_cast<std::uint8_t>(i % 251 + 1);
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        runs[i] = static_cast<std::uint8_t>(i / 8 % 200 + 1);
    }
    for (const Bytes* message : {&plain, &runs}) {
        SCOPED_TRACE(message == &plain ? "cut from the caller's bytes" : "compressed in a slot");
        int writes = 0;
        int failAt = 0;  // none fails
        std::vector<Deadline> seen;
        framer.setReportingWriteCallback([&](const std::uint8_t*, std::size_t, Deadline d) {
            seen.push_back(d);
            return ++writes != failAt;
        });
        EXPECT_TRUE(tp.sendTransmission(message->data(), message->size(), TransmissionType::File,
                                        deadline));
        EXPECT_GE(writes, 3);
        EXPECT_EQ(seen, std::vector<Deadline>(static_cast<std::size_t>(writes), deadline));

        writes = 0;
        failAt = 2;
        EXPECT_FALSE(tp.sendTransmission(message->data(), message->size(), TransmissionType::File,
                                         deadline));
        EXPECT_EQ(writes, 2) << "packets went out after the one that failed";
    }
}

}  // namespace
