#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "foundation/Logger.hpp"
#include "protocol/ByteBlocks.hpp"
#include "protocol/PacketSerial.hpp"
#include "protocol/RLECompressor.hpp"
#include "protocol/Transmission.hpp"
#include "protocol/TransmissionPool.hpp"

namespace pelix::internal {

// Transport between messages and packets. Sending wraps a message in a
// transmission, compresses it when that pays and cuts it into numbered
// packets for the framer; receiving collects the packets of one transmission
// in a pool slot and hands the finished transmission to a callback. A
// collection takes its packets strictly in order (0, 1, 2, ...); any other id,
// or a frame the framer dropped, abandons it, and the packets that follow are
// ignored until the next first packet.
//
// Threads: sendTransmission runs on the sending application thread. The
// packetiser takes no lock of its own (only the pool locks itself, when a
// message worth compressing needs a slot), so it is not safe for two
// concurrent senders: the owner holds one send lock per link around each
// sendTransmission, which keeps the packets of one transmission
// together on the wire. The receive side (handlePacket and the transmission
// callback) runs on the framer's receiving thread, inside processReadData;
// its reassembly state belongs to that thread alone.
//
// Lifetime: the constructor installs the framer's packet callback and nothing
// ever removes it, so the owner replaces or destroys framer and packetiser
// together and stops feeding the framer before destroying the packetiser.
template <typename P>
class PelixTP {
  public:
    // Receives each complete transmission with one reference, which the
    // callee drops (unref) when done. Runs on the receiving thread.
    using TransmissionCallback = std::function<void(Transmission::Transmission*)>;

    explicit PelixTP(PacketSerial<P>& serial) : serial_(serial) {
        serial_.setOnNewPacket([this](P& packet) { handlePacket(packet); });
        serial_.setOnFrameDropped([this] { frameLost(); });
    }

    // Gives back a collection in progress. Never touches the framer, which
    // may already be gone.
    ~PelixTP() { releaseCollection(); }

    PelixTP(const PelixTP&) = delete;
    PelixTP& operator=(const PelixTP&) = delete;

    void start() {
        log().logInfo(kTag, "Starting protocol handler");
        serial_.startReading();
    }

    void setOnNewTransmission(TransmissionCallback callback) {
        onNewTransmission_ = std::move(callback);
    }

    using Deadline = typename PacketSerial<P>::Deadline;

    // Builds, compresses and sends one message. True when every packet went
    // out; false when nothing went out (payload over 4084 bytes, no pool slot
    // for a message worth compressing, or a packet form too small for the
    // header) or when a packet's write failed or passed the deadline, after
    // which the rest of the transmission is not sent: the device cannot
    // finish a transmission that lost a packet. Only a message worth
    // compressing takes a pool slot; the others are cut into packets from
    // `data` itself.
    bool sendTransmission(const std::uint8_t* data, std::size_t len,
                          Transmission::TransmissionType type,
                          Deadline deadline = PacketSerial<P>::kNoDeadline) {
        if (ILogger::shouldLog(Constants::Logging::VERBOSE)) {
            log().logVerbose(kTag, "sendTransmission (legacy): type=%d, dataLength=%zu",
                             static_cast<int>(type), len);
        }
        if (len <= Transmission::kMaxPayloadSize && (data != nullptr || len == 0) &&
            !RLECompressor::shouldCompress(data, len)) {
            // Nothing to compress, so the packets are cut straight from the
            // caller's bytes: no pool slot (and no lock) is needed.
            Transmission::TransmissionHeader head{};
            head.type = type;
            head.dataLength = static_cast<std::uint32_t>(len);
            head.version = Transmission::kHostProtocolVersion;
            const bool sent = sendPieces(head, data, len, true, deadline);
            if (sent && ILogger::shouldLog(Constants::Logging::VERBOSE)) {
                log().logVerbose(kTag, "Transmission sent and cleaned up");
            }
            return sent;
        }
        Transmission::Transmission* t = Transmission::Transmission::build(type, data, len, 1);
        if (t == nullptr) {
            log().logError(kTag, "Failed to build transmission");
            return false;
        }
        // Held across the write callback, which may throw.
        const Transmission::TransmissionRef held(RLECompressor::compress(t));
        const bool sent = sendPackets(*held, true, deadline);
        if (sent && ILogger::shouldLog(Constants::Logging::VERBOSE)) {
            log().logVerbose(kTag, "Transmission sent and cleaned up");
        }
        return sent;
    }

    // Sends a transmission the caller built, as it stands (no compression);
    // the caller keeps its reference.
    bool sendTransmission(Transmission::Transmission* t) {
        if (t == nullptr) {
            log().logError(kTag, "Null transmission pointer");
            return false;
        }
        return sendPackets(*t, false, PacketSerial<P>::kNoDeadline);
    }

    // Gives back the transmission being collected, without a log line. For
    // the owner once the stream is torn down (nothing is received then), so
    // that an unplug mid-transfer does not keep a pool slot.
    void dropCollection() {
        releaseCollection();
        skipping_ = false;
    }

    // The framer's dropped-frame callback: the transmission being collected
    // lost a packet.
    void frameLost() { abandon("a frame was lost"); }

    // The framer's packet callback.
    void handlePacket(P& packet) {
        const unsigned id = packet.header.id;
        if (ILogger::shouldLog(Constants::Logging::VERBOSE)) {
            log().logVerbose(kTag, "Handling packet: id=%u, length=%u, lastPacketId=%d", id,
                             static_cast<unsigned>(packet.header.bodyLength), lastPacketId_);
        }
        if (id == 0) {
            handleFirstPacket(packet);
        } else {
            handleSubsequentPacket(packet);
        }
        if (rxSlot_ != nullptr) {
            // Signed: a header that claims 0 packets can never be finished.
            const std::int32_t last = static_cast<std::int32_t>(header(rxSlot_).packetCount) - 1;
            if (static_cast<std::int32_t>(id) == last) {
                if (ILogger::shouldLog(Constants::Logging::VERBOSE)) {
                    log().logVerbose(kTag, "Received final packet %u, finalizing transmission", id);
                }
                finalizeTransmission();
            }
        }
    }

  private:
    static constexpr const char* kTag = "PelixTP";
    static constexpr std::size_t kHeaderSize = Transmission::kHeaderSize;

    // Lines below WARNING never print. On the send path, which runs for every
    // command, such lines sit behind ILogger::shouldLog, a constant test, so
    // they cost nothing.
    static ConsoleLogger& log() { return ConsoleLogger::getInstance(); }

    static Transmission::TransmissionHeader header(const Transmission::TransmissionSlot* slot) {
        return Transmission::TransmissionHeader::readFrom(slot->data);
    }

    static unsigned saturate(std::uint64_t n) {
        return n > UINT32_MAX ? UINT32_MAX : static_cast<unsigned>(n);
    }

    bool sendPackets(Transmission::Transmission& t, bool dumpBuffer, Deadline deadline) {
        const auto head = t.getHeader();
        const std::uint8_t* buffer = t.getBuffer();
        if (!head || buffer == nullptr) {
            log().logError(kTag, "Invalid transmission header/buffer");
            return false;
        }
        const std::size_t dataLength = t.getTotalSize() - kHeaderSize;
        // The count goes into the transmission too, where its holder sees it.
        t.setPacketCount(packetCountFor(dataLength));
        return sendPieces(*head, buffer + kHeaderSize, dataLength, dumpBuffer, deadline);
    }

    std::uint16_t packetCountFor(std::size_t dataLength) const {
        const std::size_t bodyMax = serial_.maxPacketBodySize();
        const std::size_t total = dataLength + kHeaderSize;
        return static_cast<std::uint16_t>(bodyMax == 0 ? 0 : (total + bodyMax - 1) / bodyMax);
    }

    // Sends the transmission made of `head` (its packet count is set here)
    // and the dataLength payload bytes.
    bool sendPieces(Transmission::TransmissionHeader head, const std::uint8_t* payload,
                    std::size_t dataLength, bool dumpBuffer, Deadline deadline) {
        const std::size_t bodyMax = serial_.maxPacketBodySize();
        const std::size_t total = dataLength + kHeaderSize;
        const std::uint16_t packetCount = packetCountFor(dataLength);
        head.packetCount = packetCount;
        // Assembled as two words, so the copies below read them back whole
        // (bytes stored one by one and then loaded as a word stall the load).
        const std::uint64_t low = std::uint64_t{static_cast<std::uint8_t>(head.type)} |
                                  std::uint64_t{head.dataLength} << 8 |
                                  std::uint64_t{head.packetCount} << 40 |
                                  std::uint64_t{head.flags} << 56;
        const std::uint32_t high =
            std::uint32_t{head.version} | std::uint32_t{head.reserved[0]} << 8 |
            std::uint32_t{head.reserved[1]} << 16 | std::uint32_t{head.reserved[2]} << 24;
        std::uint8_t headBytes[kHeaderSize];
        std::memcpy(headBytes, &low, sizeof low);
        std::memcpy(headBytes + sizeof low, &high, sizeof high);
        if (ILogger::shouldLog(Constants::Logging::INFO)) {
            log().logInfo(
                kTag, "Sending transmission: type=%d, dataLength=%u, totalSize=%zu, packetCount=%u",
                static_cast<int>(head.type), static_cast<unsigned>(head.dataLength), total,
                static_cast<unsigned>(packetCount));
        }
        if (dumpBuffer && ILogger::shouldLog(Constants::Logging::VERBOSE)) {
            logBufferDump(headBytes, payload, dataLength);
        }
        if (bodyMax < kHeaderSize) {
            log().logError(kTag, "Packet buffer too small for transmission header");
            return false;
        }

        const std::size_t written =
            writePackets(headBytes, payload, dataLength, bodyMax, packetCount, deadline);
        if (written < packetCount) {
            if (ILogger::shouldLog(Constants::Logging::INFO)) {
                log().logInfo(kTag, "Transmission cut off: %zu of %u packets went out", written,
                              static_cast<unsigned>(packetCount));
            }
            return false;
        }
        if (ILogger::shouldLog(Constants::Logging::INFO)) {
            log().logInfo(kTag, "Transmission sent: %u packets, %u bytes total",
                          static_cast<unsigned>(packetCount), static_cast<unsigned>(dataLength));
        }
        return true;
    }

    // Cuts the transmission into packets: packet 0 carries the header and the
    // first payload bytes, the others the rest in order. Stops at the first
    // packet that does not go out; answers how many did.
    std::size_t writePackets(const std::uint8_t* headBytes, const std::uint8_t* payload,
                             std::size_t dataLength, std::size_t bodyMax, std::uint16_t packetCount,
                             Deadline deadline) {
        // Packet forms whose body cannot hold the transmission header never
        // get here (checked by the caller); this keeps them compilable.
        if constexpr (P::bodyCapacity() >= kHeaderSize) {
            // One record reused for every packet, never cleared: its header is
            // written whole for each packet (the reserved byte 0), and the
            // framer reads no body byte past bodyLength.
            P packet;
            std::size_t offset = 0;
            for (std::size_t i = 0; i < packetCount; ++i) {
                typename P::HeaderType head{};
                head.id = static_cast<typename P::HeaderType::IdType>(i);
                if (i == 0) {
                    const std::size_t n = std::min(bodyMax - kHeaderSize, dataLength - offset);
                    std::memcpy(packet.body, headBytes, kHeaderSize);
                    blocks::copy(packet.body + kHeaderSize, payload, n);
                    head.bodyLength = static_cast<std::uint8_t>(n + kHeaderSize);
                    offset += n;
                    if (ILogger::shouldLog(Constants::Logging::VERBOSE)) {
                        log().logVerbose(
                            kTag, "Packet %u (first): headerSize=%u, bodyLength=%u, totalLength=%u",
                            0u, static_cast<unsigned>(kHeaderSize), static_cast<unsigned>(n),
                            static_cast<unsigned>(n + kHeaderSize));
                    }
                } else {
                    const std::size_t n = std::min(bodyMax, dataLength - offset);
                    blocks::copy(packet.body, payload + offset, n);
                    head.bodyLength = static_cast<std::uint8_t>(n);
                    if (ILogger::shouldLog(Constants::Logging::VERBOSE)) {
                        log().logVerbose(kTag, "Packet %u: offset=%u, length=%u, remaining=%u",
                                         static_cast<unsigned>(i), static_cast<unsigned>(offset),
                                         static_cast<unsigned>(n),
                                         static_cast<unsigned>(dataLength - offset - n));
                    }
                    offset += n;
                }
                // Written whole, as above.
                std::memcpy(&packet.header, &head, sizeof head);
                if (!serial_.send(packet, deadline)) {
                    return i;
                }
            }
        }
        return packetCount;
    }

    // Built only when VERBOSE lines would print.
    static void logBufferDump(const std::uint8_t* headBytes, const std::uint8_t* payload,
                              std::size_t dataLength) {
        const std::size_t total = kHeaderSize + dataLength;
        log().logVerbose(kTag, "Transmission buffer (%zu bytes): ", total);
        std::string dump;
        dump.reserve(total * 4);
        char number[4];
        for (std::size_t i = 0; i < total; ++i) {
            const std::uint8_t byte = i < kHeaderSize ? headBytes[i] : payload[i - kHeaderSize];
            std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(byte));
            if (i > 0) {
                dump += ' ';
            }
            dump += number;
        }
        log().logVerbose(kTag, "%s", dump.c_str());
    }

    void handleFirstPacket(P& packet) {
        if (rxSlot_ != nullptr) {
            log().logWarning(kTag, "Discarding incomplete transmission, new first packet");
            releaseCollection();
        }
        // Until a collection starts, the rest of a refused transmission is
        // ignored quietly: its first packet already logged why.
        skipping_ = true;
        const std::size_t bodyLength =
            std::min<std::size_t>(packet.header.bodyLength, P::bodyCapacity());
        if (bodyLength < kHeaderSize) {
            log().logError(kTag, "First packet too small (%u) for header",
                           static_cast<unsigned>(bodyLength));
            return;
        }
        startCollection(packet, bodyLength);
    }

    // Gives up the open collection after a lost packet; its later packets
    // are ignored until the next first packet.
    void abandon(const char* why) {
        if (rxSlot_ != nullptr) {
            log().logWarning(kTag, "Abandoning incomplete transmission: %s", why);
            releaseCollection();
        }
        skipping_ = true;
    }

    void startCollection(const P& packet, std::size_t bodyLength) {
        // Packet forms whose body cannot hold the transmission header never
        // get here (checked by the caller); this keeps them compilable.
        if constexpr (P::bodyCapacity() >= kHeaderSize) {
            const auto head = Transmission::TransmissionHeader::readFrom(packet.body);
            // 64-bit: a header may claim any 32-bit length.
            const std::uint64_t total = std::uint64_t{head.dataLength} + kHeaderSize;
            if (total > Transmission::kMaxTransmissionSize) {
                log().logError(kTag, "Transmission too large (%u), dropping", saturate(total));
                return;
            }
            Transmission::TransmissionSlot* slot =
                Transmission::TransmissionPool::instance().acquire(static_cast<std::size_t>(total));
            if (slot == nullptr) {
                log().logError(kTag, "No transmission slots available");
                return;
            }
            std::memcpy(slot->data, packet.body, kHeaderSize);
            std::size_t n = bodyLength - kHeaderSize;
            if (n > head.dataLength) {
                log().logError(kTag, "First packet payload %u > declared dataLength %u",
                               static_cast<unsigned>(n), static_cast<unsigned>(head.dataLength));
                n = head.dataLength;
            }
            if (n > 0) {
                std::memcpy(slot->data + kHeaderSize, packet.body + kHeaderSize, n);
                if (ILogger::shouldLog(Constants::Logging::VERBOSE)) {
                    log().logVerbose(kTag, "Copied %zu bytes of payload from first packet", n);
                }
            }
            rxSlot_ = slot;
            rxBytesFilled_ = static_cast<std::uint32_t>(n);
            lastPacketId_ = static_cast<std::int32_t>(head.packetCount) - 1;
            nextPacketId_ = 1;
            skipping_ = false;
            slot->size = static_cast<std::size_t>(total);
            if (ILogger::shouldLog(Constants::Logging::VERBOSE)) {
                log().logVerbose(kTag, "Created RX buffer: totalSize=%zu, firstChunk=%zu",
                                 static_cast<std::size_t>(total), n);
            }
        }
    }

    void handleSubsequentPacket(P& packet) {
        const unsigned id = packet.header.id;
        if (rxSlot_ == nullptr) {
            if (!skipping_) {
                log().logError(kTag, "Received packet %u before first packet, dropping", id);
            }
            return;
        }
        // Only the next packet in order continues the collection: after a
        // loss, the later packets of another transmission must not complete
        // this one.
        if (id != nextPacketId_) {
            log().logWarning(kTag,
                             "Abandoning incomplete transmission: packet %u where %u was expected",
                             id, nextPacketId_);
            releaseCollection();
            skipping_ = true;
            return;
        }
        ++nextPacketId_;
        if (rxSlot_->data == nullptr) {
            log().logError(kTag, "Current RX slot has invalid header, dropping");
            releaseCollection();
            skipping_ = true;
            return;
        }
        const std::uint32_t dataLength = header(rxSlot_).dataLength;
        const std::size_t remaining = dataLength - rxBytesFilled_;
        std::size_t n = std::min<std::size_t>(packet.header.bodyLength, P::bodyCapacity());
        if (n > remaining) {
            log().logWarning(kTag, "Packet body %u > remaining %u, clamping",
                             static_cast<unsigned>(n), static_cast<unsigned>(remaining));
            n = remaining;
        }
        const std::size_t room = rxSlot_->capacity - kHeaderSize;
        if (rxBytesFilled_ + n > room) {
            log().logError(kTag, "RX overflow: %u + %u > capacity %u, aborting",
                           static_cast<unsigned>(rxBytesFilled_), static_cast<unsigned>(n),
                           static_cast<unsigned>(room));
            releaseCollection();
            skipping_ = true;
            return;
        }
        std::memcpy(rxSlot_->data + kHeaderSize + rxBytesFilled_, packet.body, n);
        rxBytesFilled_ += static_cast<std::uint32_t>(n);
        if (ILogger::shouldLog(Constants::Logging::VERBOSE)) {
            log().logVerbose(kTag, "Subsequent packet: wrote %u bytes, rxBytesFilled=%u/%u",
                             static_cast<unsigned>(n), static_cast<unsigned>(rxBytesFilled_),
                             static_cast<unsigned>(dataLength));
        }
    }

    void finalizeTransmission() {
        if (rxSlot_ == nullptr) {
            log().logError(kTag, "Cannot finalize: no current slot");
            return;
        }
        if (rxSlot_->data == nullptr) {
            log().logError(kTag, "Finalize: header missing");
            releaseCollection();
            return;
        }
        const auto head = header(rxSlot_);
        if (rxBytesFilled_ < head.dataLength) {
            // A lost packet: deliver nothing rather than a payload with holes
            // (the slot would hold bytes of its previous use there).
            log().logWarning(kTag, "Finalize with incomplete payload: %u/%u bytes",
                             static_cast<unsigned>(rxBytesFilled_),
                             static_cast<unsigned>(head.dataLength));
            releaseCollection();
            return;
        }
        rxSlot_->size = head.dataLength + kHeaderSize;
        Transmission::Transmission* t = Transmission::Transmission::adoptSlot(rxSlot_);
        resetCollection();
        if (ILogger::shouldLog(Constants::Logging::INFO)) {
            log().logInfo(kTag, "Transmission complete: type=%d, dataLength=%u",
                          static_cast<int>(head.type), static_cast<unsigned>(head.dataLength));
        }
        if (onNewTransmission_) {
            onNewTransmission_(t);
        } else {
            log().logWarning(kTag, "No onNewTransmission callback, dropping");
            t->unref();
        }
    }

    void releaseCollection() {
        if (rxSlot_ != nullptr) {
            Transmission::TransmissionPool::instance().release(rxSlot_);
        }
        resetCollection();
    }

    void resetCollection() {
        rxSlot_ = nullptr;
        rxBytesFilled_ = 0;
        lastPacketId_ = -1;
        nextPacketId_ = 0;
    }

    PacketSerial<P>& serial_;
    TransmissionCallback onNewTransmission_;
    std::int32_t lastPacketId_ = -1;
    Transmission::TransmissionSlot* rxSlot_ = nullptr;
    std::uint32_t rxBytesFilled_ = 0;
    // The id the open collection accepts next.
    unsigned nextPacketId_ = 0;
    // After a loss or a refused first packet: ignore packets until id 0.
    bool skipping_ = false;
};

extern template class PacketSerial<TPacket<PacketHeader>>;
extern template class PacketSerial<TPacket<PacketCANHeader>>;
extern template class PelixTP<TPacket<PacketHeader>>;
extern template class PelixTP<TPacket<PacketCANHeader>>;

}  // namespace pelix::internal
