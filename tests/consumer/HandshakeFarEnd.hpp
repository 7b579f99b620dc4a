#pragma once

// The device end of an application's own byte-stream table, as small as it
// can be: it answers every handshake request with firmware major `major`,
// sends events on demand and counts the table's closes. Only the public
// headers are used, so an installed-package consumer can build it too.
//
// Threads: the far end answers and delivers on a thread of its own, never
// inside the host's write. close waits for a delivery in progress (the
// table's contract), so it must not be called from inside the read callback.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "pelix/pelix_types.h"

namespace pelix_far_end {

class HandshakeFarEnd {
  public:
    using Bytes = std::vector<std::uint8_t>;

    explicit HandshakeFarEnd(std::uint8_t major = 4) : major_(major), thread_([this] { run(); }) {}
    ~HandshakeFarEnd() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    HandshakeFarEnd(const HandshakeFarEnd&) = delete;
    HandshakeFarEnd& operator=(const HandshakeFarEnd&) = delete;

    pelix_serial_io table() {
        pelix_serial_io io{};
        io.write_all = &HandshakeFarEnd::write;
        io.set_read_callback = &HandshakeFarEnd::setReadCallback;
        io.close = &HandshakeFarEnd::close;
        io.user = this;
        return io;
    }

    int closes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return closes_;
    }

    // An event of the type with zeroed data bytes.
    void sendEvent(std::uint32_t type) {
        Bytes payload(22, 0);
        for (int i = 0; i < 4; ++i) {
            payload[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(type >> (8 * i));
        }
        queue(frame(2, payload));
    }

  private:
    static HandshakeFarEnd& of(void* user) { return *static_cast<HandshakeFarEnd*>(user); }

    static void write(void* user, const std::uint8_t* data, std::size_t length) {
        HandshakeFarEnd& self = of(user);
        {
            std::lock_guard<std::mutex> lock(self.mutex_);
            self.fromHost_.insert(self.fromHost_.end(), data, data + length);
        }
        self.wake_.notify_all();
    }

    static void setReadCallback(void* user, pelix_serial_read_callback callback, void* context) {
        HandshakeFarEnd& self = of(user);
        std::lock_guard<std::mutex> lock(self.mutex_);
        self.callback_ = callback;
        self.context_ = context;
    }

    static void close(void* user) {
        HandshakeFarEnd& self = of(user);
        std::unique_lock<std::mutex> lock(self.mutex_);
        self.callback_ = nullptr;
        self.wake_.wait(lock, [&] { return !self.delivering_; });
        ++self.closes_;
    }

    void queue(Bytes bytes) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            outgoing_.push_back(std::move(bytes));
        }
        wake_.notify_all();
    }

    static Bytes cobsEncode(const Bytes& in) {
        Bytes out(1, 0);
        std::size_t codeAt = 0;
        std::uint8_t code = 1;
        for (std::uint8_t byte : in) {
            if (byte != 0) {
                out.push_back(byte);
                ++code;
            }
            if (byte == 0 || code == 0xFF) {
                out[codeAt] = code;
                codeAt = out.size();
                out.push_back(0);
                code = 1;
            }
        }
        out[codeAt] = code;
        out.push_back(0);
        return out;
    }

    static Bytes cobsDecode(const Bytes& in) {
        Bytes out;
        for (std::size_t i = 0; i < in.size();) {
            const std::uint8_t code = in[i++];
            for (std::uint8_t j = 1; j < code && i < in.size(); ++j) {
                out.push_back(in[i++]);
            }
            if (code < 0xFF && i < in.size()) {
                out.push_back(0);
            }
        }
        return out;
    }

    // One transmission in one packet (payloads up to 237 bytes), framed:
    // a 4-byte packet header, the 12-byte transmission header, the payload.
    static Bytes frame(std::uint8_t type, const Bytes& payload) {
        Bytes packet(16, 0);
        packet[2] = static_cast<std::uint8_t>(12 + payload.size());
        packet[4] = type;
        packet[5] = static_cast<std::uint8_t>(payload.size() & 0xFF);
        packet[6] = static_cast<std::uint8_t>(payload.size() >> 8);
        packet[9] = 1;   // one packet
        packet[12] = 4;  // protocol version
        packet.insert(packet.end(), payload.begin(), payload.end());
        return cobsEncode(packet);
    }

    // A handshake request in one host frame gets its answer.
    void answer(const Bytes& hostFrame) {
        const Bytes packet = cobsDecode(hostFrame);
        // Packet 0, a Request transmission, of request type Handshake.
        if (packet.size() < 21 || packet[0] != 0 || packet[1] != 0 || packet[4] != 0 ||
            packet[16] != 0) {
            return;
        }
        Bytes response(60, 0);
        std::memcpy(&response[1], &packet[17], 4);  // the request's id
        response[5] = 1;                            // status Active
        std::memcpy(&response[5 + 28], "FAR-END", 7);
        response[5 + 52] = major_;
        queue(frame(1, response));
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] {
                return stop_ || !outgoing_.empty() ||
                       std::find(fromHost_.begin(), fromHost_.end(), 0) != fromHost_.end();
            });
            if (stop_) {
                return;
            }
            std::vector<Bytes> frames;
            for (auto end = std::find(fromHost_.begin(), fromHost_.end(), 0);
                 end != fromHost_.end(); end = std::find(fromHost_.begin(), fromHost_.end(), 0)) {
                frames.emplace_back(fromHost_.begin(), end);
                fromHost_.erase(fromHost_.begin(), end + 1);
            }
            std::vector<Bytes> sending;
            sending.swap(outgoing_);
            lock.unlock();
            for (const Bytes& f : frames) {
                answer(f);
            }
            lock.lock();
            for (const Bytes& bytes : sending) {
                if (callback_ == nullptr) {
                    continue;
                }
                const pelix_serial_read_callback callback = callback_;
                void* const context = context_;
                delivering_ = true;
                lock.unlock();
                callback(bytes.data(), bytes.size(), context);
                lock.lock();
                delivering_ = false;
                wake_.notify_all();
            }
        }
    }

    const std::uint8_t major_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    Bytes fromHost_;
    std::vector<Bytes> outgoing_;
    pelix_serial_read_callback callback_ = nullptr;
    void* context_ = nullptr;
    bool delivering_ = false;
    bool stop_ = false;
    int closes_ = 0;
    std::thread thread_;  // last: starts once everything above exists
};

}  // namespace pelix_far_end
