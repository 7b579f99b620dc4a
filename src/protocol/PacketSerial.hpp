#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

#include "foundation/Logger.hpp"
#include "protocol/IEncoder.hpp"
#include "protocol/Packet.hpp"

namespace pelix::internal {

// The framer: one packet becomes one encoded frame ended by 0x00, and received
// bytes become packets again.
//
// Threads: processReadData and the packet callback run on the one thread that
// delivers received bytes (the serial reader thread, or whichever thread the
// application's byte stream calls back on); never call it from two threads at
// once. send runs on the sending threads and calls the write callback there;
// it touches only stack areas, the lead flag and the failure run it is given,
// so it needs no lock of its own, but the caller serialises sends (which also
// keeps packets of two transmissions apart). The framer takes no lock.
// Set the callbacks before startReading, or under the owner's own locking.
template <typename P>
class PacketSerial {
  public:
    using PacketCallback = std::function<void(P&)>;
    using WriteCallback = std::function<void(const std::uint8_t*, std::size_t)>;
    // Writes one frame, giving up at the deadline where the stream can; false
    // when the frame did not go out whole.
    using Deadline = std::chrono::steady_clock::time_point;
    using ReportingWriteCallback = std::function<bool(const std::uint8_t*, std::size_t, Deadline)>;
    static constexpr Deadline kNoDeadline = Deadline::max();
    using OverflowCallback = std::function<void()>;

    // The encoder is not owned and must outlive the framer.
    PacketSerial(IEncoder* encoder, std::size_t maxPacketSize)
        : encoder_(encoder), maxPacketSize_(maxPacketSize) {
        log().logVerbose(kTag, "Initialized: maxPacketSize=%zu", maxPacketSize_);
    }

    ~PacketSerial() { log().logVerbose(kTag, "Destroyed"); }

    PacketSerial(const PacketSerial&) = delete;
    PacketSerial& operator=(const PacketSerial&) = delete;

    void setOnPacketOverflow(OverflowCallback callback) { onPacketOverflow_ = std::move(callback); }
    // Called for every frame that is dropped (too long, malformed, or not a
    // valid packet), so the packetiser can give up the transmission it lost.
    void setOnFrameDropped(OverflowCallback callback) { onFrameDropped_ = std::move(callback); }
    void setOnNewPacket(PacketCallback callback) { onNewPacket_ = std::move(callback); }
    // A write that cannot fail: every frame counts as written.
    void setWriteCallback(WriteCallback callback) {
        if (!callback) {
            writeCallback_ = nullptr;
            return;
        }
        writeCallback_ = [write = std::move(callback)](const std::uint8_t* data, std::size_t n,
                                                       Deadline) {
            write(data, n);
            return true;
        };
    }
    void setReportingWriteCallback(ReportingWriteCallback callback) {
        writeCallback_ = std::move(callback);
    }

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

    // The next frame that goes out whole begins with one more 0x00. Whatever
    // was on the line before it, such as the head of a frame that an earlier
    // connection cut short, then ends there as a frame of its own, which the
    // receiver drops, instead of being joined to this frame. Under the
    // caller's send serialisation.
    void leadWithDelimiter() { leadPending_ = true; }

    // The run of failed sends that the next sends belong to: while one is
    // given, a send that finds no write callback logs that only when it is
    // the run's first failure, and marks the run as started (its owner ends
    // the run when a send goes out whole). Without one every such send logs
    // it. Under the caller's send serialisation; the flag must outlive the
    // sends.
    void setFailureRun(std::atomic<bool>* failing) { failureRun_ = failing; }

    // Sending thread. Frames the packet and hands it to the write callback in
    // one call; the frame lives only during that call. False when the frame
    // did not go out whole (refused, no write callback, or the write gave up).
    bool send(const P& packet, Deadline deadline = kNoDeadline) {
        const std::size_t bodyLength = packet.header.bodyLength;
        if (bodyLength > maxPacketBodySize()) {
            log().logError(kTag, "Packet body too large: %u > %zu",
                           static_cast<unsigned>(bodyLength), maxPacketBodySize());
            return false;
        }
        std::uint8_t raw[P::HeaderType::kRawSendSize];
        std::size_t rawLen = 0;
        P::toBuffer(packet, raw, rawLen);
        // The lead, the encoding of the largest packet (one byte longer) and
        // the delimiter.
        static_assert(P::HeaderType::kEncodedSendSize >= sizeof(P) + 3);
        std::uint8_t frame[P::HeaderType::kEncodedSendSize];
        const std::size_t lead = leadPending_ ? 1 : 0;
        frame[0] = 0x00;
        const std::size_t encoded = encoder_->encode(raw, rawLen, frame + lead);
        frame[lead + encoded] = 0x00;
        if (writeCallback_) {
            const bool written = writeCallback_(frame, lead + encoded + 1, deadline);
            // A lead that did not go out is still owed.
            leadPending_ = leadPending_ && !written;
            return written;
        }
        if (failureRun_ == nullptr || !failureRun_->exchange(true)) {
            log().logError(kTag, "Write callback not set");
        }
        return false;
    }

    // Receiving thread. Takes one chunk of received bytes of any size and
    // consumes it frame by frame; a frame may span any number of chunks. Each
    // packet that passes every check goes to the packet callback, inside this
    // call. A frame longer than the frame buffer is dropped up to its
    // delimiter, and every dropped frame is reported to onFrameDropped.
    void processReadData(const std::uint8_t* data, std::size_t len) {
        if (!reading_.load() || len == 0 || data == nullptr) {
            return;
        }
        // The partial frame is all the framer holds between calls.
        if (ILogger::shouldLog(Constants::Logging::VERBOSE)) {
            log().logVerbose(kTag, "RX %zu bytes (ringAvail=%zu)", len, tmpLen_);
        }

        const std::uint8_t* at = data;
        const std::uint8_t* const end = data + len;
        while (at < end) {
            const auto* zero = static_cast<const std::uint8_t*>(
                std::memchr(at, 0x00, static_cast<std::size_t>(end - at)));
            const std::uint8_t* const stop = zero != nullptr ? zero : end;
            const auto n = static_cast<std::size_t>(stop - at);
            if (!skipToDelimiter_ && n > 0) {
                if (tmpLen_ == 0 && zero != nullptr && n <= kFrameBufferSize) {
                    // A whole frame inside the chunk: decoded where it lies.
                    deliverFrame(at, n);
                } else if (n > kFrameBufferSize - tmpLen_) {
                    frameOverflow();
                } else {
                    std::memcpy(tmpPacketBuffer_ + tmpLen_, at, n);
                    tmpLen_ += n;
                }
            }
            if (zero == nullptr) {
                break;
            }
            if (skipToDelimiter_) {
                skipToDelimiter_ = false;
            } else if (tmpLen_ > 0) {
                const std::size_t frameLen = tmpLen_;
                tmpLen_ = 0;
                deliverFrame(tmpPacketBuffer_, frameLen);
            }
            at = zero + 1;
        }
    }

    // Receiving thread (or its owner while nothing is being received): forgets
    // the partial frame.
    void resetReceive() {
        tmpLen_ = 0;
        skipToDelimiter_ = false;
    }

  private:
    static constexpr const char* kTag = "PacketSerial";
    static constexpr std::size_t kFrameBufferSize = P::HeaderType::kFrameBufferSize;
    static_assert(kFrameBufferSize > sizeof(P), "a frame buffer holds a packet's encoding");

    // The packet record with room behind it for the longest frame's
    // decoding: COBS never decodes to more bytes than it was given, and a
    // frame is never longer than the frame buffer.
    struct __attribute__((packed)) DecodeArea {
        P packet;
        std::uint8_t spill[kFrameBufferSize - sizeof(P)];
    };
    static_assert(sizeof(DecodeArea) == kFrameBufferSize);

    static ConsoleLogger& log() { return ConsoleLogger::getInstance(); }

    // The frame outgrew the frame buffer: it is dropped up to its delimiter.
    void frameOverflow() {
        log().logError(kTag, "tmpPacketBuffer overflow: idx=%zu", kFrameBufferSize);
        if (onPacketOverflow_) {
            onPacketOverflow_();
        }
        tmpLen_ = 0;
        skipToDelimiter_ = true;
        frameDropped();
    }

    void frameDropped() {
        if (onFrameDropped_) {
            onFrameDropped_();
        }
    }

    void deliverFrame(const std::uint8_t* frame, std::size_t frameLen) {
        DecodeArea area;
        auto* out = reinterpret_cast<std::uint8_t*>(&area);
        const std::size_t decodedLen = encoder_->decode(frame, frameLen, out);
        if (ILogger::shouldLog(Constants::Logging::VERBOSE)) {
            log().logVerbose(kTag, "Decoded %zu bytes from %zu encoded bytes", decodedLen,
                             frameLen);
        }
        P& packet = area.packet;
        if (!P::check(packet, decodedLen)) {
            frameDropped();
            return;
        }
        // Only a 255- or 256-byte frame decodes to more than a packet: a
        // valid one encodes to at most 254 bytes.
        if (decodedLen > P::maxPacketSize()) {
            log().logError(kTag, "Frame too long: %zu decoded bytes > %zu", decodedLen,
                           P::maxPacketSize());
            frameDropped();
            return;
        }
        if (ILogger::shouldLog(Constants::Logging::VERBOSE)) {
            log().logVerbose(kTag, "Packet received: bodyLen=%u",
                             static_cast<unsigned>(packet.header.bodyLength));
        }
        if (onNewPacket_) {
            onNewPacket_(packet);
        }
    }

    IEncoder* encoder_;
    std::size_t maxPacketSize_;
    std::uint8_t tmpPacketBuffer_[kFrameBufferSize] = {};
    std::size_t tmpLen_ = 0;
    bool skipToDelimiter_ = false;
    bool leadPending_ = false;
    std::atomic<bool>* failureRun_ = nullptr;
    std::atomic<bool> reading_{false};
    OverflowCallback onPacketOverflow_;
    OverflowCallback onFrameDropped_;
    PacketCallback onNewPacket_;
    ReportingWriteCallback writeCallback_;
};

}  // namespace pelix::internal
