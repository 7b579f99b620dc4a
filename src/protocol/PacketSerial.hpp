#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "foundation/Logger.hpp"
#include "protocol/IEncoder.hpp"
#include "protocol/Packet.hpp"
#include "protocol/RxByteRing.hpp"

namespace pelix::internal {

// The framer: one packet becomes one encoded frame ended by 0x00, and received
// bytes become packets again.
//
// Threads: processReadData and the packet callback run on the one thread that
// delivers received bytes (the serial reader thread, or whichever thread the
// application's byte stream calls back on); never call it from two threads at
// once. send runs on the sending threads and calls the write callback there;
// it touches only stack areas, so it needs no lock of its own, but packets of
// two transmissions are kept apart by the caller. The framer takes no lock.
// Set the callbacks before startReading, or under the owner's own locking.
template <typename P>
class PacketSerial {
  public:
    using PacketCallback = std::function<void(P&)>;
    using WriteCallback = std::function<void(const std::uint8_t*, std::size_t)>;
    using OverflowCallback = std::function<void()>;

    static constexpr std::size_t kRingSize = 4096;

    // The encoder is not owned and must outlive the framer.
    PacketSerial(IEncoder* encoder, std::size_t maxPacketSize)
        : encoder_(encoder), maxPacketSize_(maxPacketSize) {
        log().logVerbose(kTag, "Initialized: maxPacketSize=%zu, ringSize=%zu", maxPacketSize_,
                         ring_.available());
    }

    ~PacketSerial() { log().logVerbose(kTag, "Destroyed"); }

    PacketSerial(const PacketSerial&) = delete;
    PacketSerial& operator=(const PacketSerial&) = delete;

    void setOnOverflow(OverflowCallback callback) { onOverflow_ = std::move(callback); }
    void setOnPacketOverflow(OverflowCallback callback) { onPacketOverflow_ = std::move(callback); }
    void setOnNewPacket(PacketCallback callback) { onNewPacket_ = std::move(callback); }
    void setWriteCallback(WriteCallback callback) { writeCallback_ = std::move(callback); }

    // The largest body that send accepts: the maximum packet size less the
    // header, and never more than the packet record's body area.
    std::size_t maxPacketBodySize() const {
        const std::size_t headerSize = P::HeaderType::baseSize();
        const std::size_t body = maxPacketSize_ > headerSize ? maxPacketSize_ - headerSize : 0;
        return std::min(body, P::bodyCapacity());
    }

    // Any thread.
    void startReading() {
        reading_.store(true);
        log().logVerbose(kTag, "Start reading");
    }

    void stopReading() {
        reading_.store(false);
        log().logVerbose(kTag, "Stop reading");
    }

    // Sending thread. Frames the packet and hands it to the write callback in
    // one call; the frame lives only during that call.
    void send(const P& packet) {
        const std::size_t bodyLength = packet.header.bodyLength;
        if (bodyLength > maxPacketBodySize()) {
            log().logError(kTag, "Packet body too large: %u > %zu",
                           static_cast<unsigned>(bodyLength), maxPacketBodySize());
            return;
        }
        std::uint8_t raw[P::HeaderType::kRawSendSize];
        std::size_t rawLen = 0;
        P::toBuffer(packet, raw, rawLen);
        std::uint8_t frame[P::HeaderType::kEncodedSendSize];
        const std::size_t encoded = encoder_->encode(raw, rawLen, frame);
        frame[encoded] = 0x00;
        if (writeCallback_) {
            writeCallback_(frame, encoded + 1);
        } else {
            log().logError(kTag, "Write callback not set");
        }
    }

    // Receiving thread. Takes one chunk of received bytes; a frame may span any
    // number of chunks. Each packet that passes every check goes to the packet
    // callback, inside this call.
    void processReadData(const std::uint8_t* data, std::size_t len) {
        if (!reading_.load() || len == 0 || data == nullptr) {
            return;
        }
        log().logVerbose(kTag, "RX %zu bytes (ringAvail=%zu)", len, ring_.available());

        std::size_t dropped = 0;
        for (std::size_t i = 0; i < len; ++i) {
            if (!ring_.push(data[i])) {
                ++dropped;
                if (onOverflow_) {
                    onOverflow_();
                }
                log().logWarning(kTag, "Ring overflow, byte dropped at idx=%zu", i);
            }
        }

        std::uint8_t byte = 0;
        while (ring_.pop(byte)) {
            if (skipToDelimiter_) {
                skipToDelimiter_ = byte != 0x00;
                continue;
            }
            if (byte != 0x00) {
                if (tmpLen_ == sizeof tmpPacketBuffer_) {
                    log().logError(kTag, "tmpPacketBuffer overflow: idx=%zu", tmpLen_);
                    if (onPacketOverflow_) {
                        onPacketOverflow_();
                    }
                    tmpLen_ = 0;
                    continue;
                }
                tmpPacketBuffer_[tmpLen_++] = byte;
                continue;
            }
            if (tmpLen_ > 0) {
                deliverFrame();
            }
        }

        if (dropped > 0) {
            // The dropped bytes are the chunk's tail, so the frame being
            // collected lost its rest: drop what was collected of it, and
            // unless the chunk's last (dropped) byte was its delimiter, skip
            // its rest up to the next delimiter too. No damaged packet is
            // delivered, and the frame after a dropped delimiter survives.
            tmpLen_ = 0;
            skipToDelimiter_ = data[len - 1] != 0x00;
        }
    }

  private:
    static constexpr const char* kTag = "PacketSerial";
    static constexpr std::size_t kFrameBufferSize = P::HeaderType::kFrameBufferSize;

    static ConsoleLogger& log() { return ConsoleLogger::getInstance(); }

    void deliverFrame() {
        // COBS never decodes to more bytes than it was given, so an area as
        // large as the frame buffer cannot overrun.
        std::uint8_t decoded[kFrameBufferSize];
        const std::size_t frameLen = tmpLen_;
        const std::size_t decodedLen = encoder_->decode(tmpPacketBuffer_, frameLen, decoded);
        tmpLen_ = 0;
        log().logVerbose(kTag, "Decoded %zu bytes from %zu encoded bytes", decodedLen, frameLen);
        P packet;
        if (!P::parse(decoded, decodedLen, packet)) {
            return;
        }
        // Only a 255- or 256-byte frame decodes to more than a packet: a
        // valid one encodes to at most 254 bytes.
        if (decodedLen > P::maxPacketSize()) {
            log().logError(kTag, "Frame too long: %zu decoded bytes > %zu", decodedLen,
                           P::maxPacketSize());
            return;
        }
        log().logVerbose(kTag, "Packet received: bodyLen=%u",
                         static_cast<unsigned>(packet.header.bodyLength));
        if (onNewPacket_) {
            onNewPacket_(packet);
        }
    }

    IEncoder* encoder_;
    std::size_t maxPacketSize_;
    RxByteRing<kRingSize> ring_;
    std::uint8_t tmpPacketBuffer_[kFrameBufferSize] = {};
    std::size_t tmpLen_ = 0;
    bool skipToDelimiter_ = false;
    std::atomic<bool> reading_{false};
    OverflowCallback onOverflow_;
    OverflowCallback onPacketOverflow_;
    PacketCallback onNewPacket_;
    WriteCallback writeCallback_;
};

}  // namespace pelix::internal
