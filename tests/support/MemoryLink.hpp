#pragma once

// An in-memory byte stream (a pelix_serial_io table) whose far end is a
// minimal device: it answers the handshake request, optionally answers
// configuration requests through a hook, counts what the host wrote and
// otherwise discards it. Header-only and free of any test framework, so the
// benchmarks and fuzzers can use it with the shared library alone.
//
// Threads: everything runs on the thread that calls into the library. The
// answers are delivered from inside the table's write, that is on the sending
// thread while the library holds its send lock; that is sound only while no
// callback on the receive path sends (none of the users here does).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "pelix/pelix_types.h"
#include "support/PeerCodec.hpp"

namespace pelix::test {

class MemoryLink {
  public:
    // Answers a configuration request by its id: the text to send back, or
    // nothing for no answer.
    using ConfigAnswer = std::function<std::optional<Bytes>(std::uint32_t id)>;

    explicit MemoryLink(HandshakeReply reply = {}) : reply_(std::move(reply)) {}
    MemoryLink(const MemoryLink&) = delete;
    MemoryLink& operator=(const MemoryLink&) = delete;

    // The table to hand to pelix_ConnectIO_internal; the link must outlive
    // the device's use of it (until its close has run).
    pelix_serial_io table() {
        pelix_serial_io io{};
        io.write_all = &MemoryLink::write;
        io.set_read_callback = &MemoryLink::setReadCallback;
        io.close = &MemoryLink::close;
        io.user = this;
        return io;
    }

    // After the handshake, host bytes are only counted unless asked to keep
    // decoding (which costs the device side's time, not the host's).
    void keepDecoding(bool on) { decodeAfterHandshake_ = on; }
    void answerConfig(ConfigAnswer answer) { configAnswer_ = std::move(answer); }

    // Device-to-host bytes into the library's receive path, on this thread.
    void deliver(const std::uint8_t* data, std::size_t length) {
        if (readCallback_ != nullptr && !closed_) {
            readCallback_(data, length, readContext_);
        }
    }
    void deliver(const Bytes& bytes) { deliver(bytes.data(), bytes.size()); }

    std::size_t bytesWritten() const { return bytesWritten_; }
    int closeCalls() const { return closeCalls_; }
    bool handshakeAnswered() const { return handshakeAnswered_; }
    int decodeErrors() const { return decodeErrors_; }

  private:
    static MemoryLink& of(void* user) { return *static_cast<MemoryLink*>(user); }

    static void write(void* user, const std::uint8_t* data, std::size_t length) {
        MemoryLink& self = of(user);
        self.bytesWritten_ += length;
        if (self.handshakeAnswered_ && !self.decodeAfterHandshake_) {
            return;
        }
        self.decoder_.feed(Bytes(data, data + length), self.decodeErrors_,
                           [&self](HostMessage message) { self.onMessage(message); });
    }

    static void setReadCallback(void* user, pelix_serial_read_callback callback, void* context) {
        MemoryLink& self = of(user);
        self.readCallback_ = callback;
        self.readContext_ = context;
    }

    static void close(void* user) {
        MemoryLink& self = of(user);
        ++self.closeCalls_;
        self.closed_ = true;
        self.readCallback_ = nullptr;
    }

    // Each answer starts with a delimiter, so bytes delivered before it that
    // left a frame open cannot swallow its first frame.
    void answer(const Bytes& payload) {
        Bytes bytes{0};
        const Bytes frames = encodeTransmission(TransmissionType::Response, payload);
        bytes.insert(bytes.end(), frames.begin(), frames.end());
        deliver(bytes);
    }

    void onMessage(const HostMessage& message) {
        const std::optional<HostRequest> request = asRequest(message);
        if (!request) {
            return;
        }
        if (request->type == RequestType::Handshake) {
            handshakeAnswered_ = true;
            answer(responsePayload(static_cast<std::uint8_t>(RequestType::Handshake), request->id,
                                   handshakeData(reply_)));
        } else if (request->type == RequestType::ConfigFull && configAnswer_) {
            if (const std::optional<Bytes> text = configAnswer_(request->id)) {
                answer(responsePayload(static_cast<std::uint8_t>(RequestType::ConfigFull),
                                       request->id, *text));
            }
        }
    }

    HandshakeReply reply_;
    TransmissionDecoder decoder_;
    int decodeErrors_ = 0;
    bool decodeAfterHandshake_ = false;
    bool handshakeAnswered_ = false;
    ConfigAnswer configAnswer_;
    pelix_serial_read_callback readCallback_ = nullptr;
    void* readContext_ = nullptr;
    bool closed_ = false;
    int closeCalls_ = 0;
    std::size_t bytesWritten_ = 0;
};

}  // namespace pelix::test
