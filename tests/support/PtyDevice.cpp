/*
 * A scripted device whose own thread reads the master in chunks, keeps bytes until a zero
 * delimiter arrives and decodes only whole frames with the peer codec. It records each request and
 * answers handshakes with the reply configured at that moment. Answers and injected events all go
 * through write, which holds writeMutex_ so two frames never interleave. The destructor sets stop_
 * and joins; the loop checks stop_ at least after each 20 ms read wait.
 */
#include "support/PtyDevice.hpp"

#include "pelix/pelix.h"
#include "support/StreamCapture.hpp"
#include "support/WaitUntil.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace pelix::test {

bool waitForFreePort(const std::string& path) {
    // Opening and closing at once: an open that succeeds means no other port holds the device.
    return waitUntil([&] {
        const pelix_serial_config config{path.c_str(), 115200, 100, 1};
        pelix_serial_io io{};
        const StderrCapture quiet;  // the in-use line while it is held
        if (pelix_serial_open(&config, &io) != PELIX_OK) {
            return false;
        }
        pelix_serial_io_close(&io);
        return true;
    });
}

// thread_ is declared last, so every other member is initialised before run starts.
PtyDevice::PtyDevice() : thread_([this] { run(); }) {}

PtyDevice::~PtyDevice() {
    stop_ = true;
    thread_.join();
}

void PtyDevice::answerHandshakes(std::optional<HandshakeReply> reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Takes effect for the next handshake, since run copies the reply under this mutex per
    // request.
    handshake_ = std::move(reply);
}

void PtyDevice::sendEvent(std::uint32_t type, const Bytes& data, const Bytes& extra) {
    // Written on the caller's thread, serialised with the device thread's answers by writeMutex_.
    write(encodeTransmission(TransmissionType::Event, eventPayload(type, data, extra)));
}

std::vector<HostRequest> PtyDevice::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void PtyDevice::readSlowly(std::size_t bytes, std::chrono::milliseconds pause) {
    // Both are atomics read by run; the chunk size applies from the next read.
    readChunk_ = bytes;
    readPauseMs_ = pause.count();
}

void PtyDevice::write(const Bytes& bytes) {
    std::lock_guard<std::mutex> lock(writeMutex_);
    pty_.writeMaster(bytes);
}

void PtyDevice::run() {
    Bytes pending;
    while (!stop_) {
        // The 20 ms wait bounds how long a stop request waits for the loop.
        const Bytes chunk = pty_.readSomeMaster(readChunk_, std::chrono::milliseconds(20));
        pending.insert(pending.end(), chunk.begin(), chunk.end());
        // The rest of a slow device, in slices so that it stops promptly.
        const auto restEnd =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(readPauseMs_.load());
        // Rests only after a read brought bytes, so an idle device keeps polling.
        while (!chunk.empty() && !stop_ && std::chrono::steady_clock::now() < restEnd) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Decode whole frames only; a partial one waits for its end.
        const auto end = std::find(pending.rbegin(), pending.rend(), std::uint8_t{0});
        if (end == pending.rend()) {
            continue;
        }
        // For pending {a, 0, b} the reverse find lands on the zero, rend() - end is 2, so {a, 0}
        // is decoded and {b} waits.
        const auto cut = pending.begin() + (pending.rend() - end);
        const Bytes frames(pending.begin(), cut);
        pending.erase(pending.begin(), cut);
        // Decode errors are not counted here; bad frames are dropped.
        for (const HostMessage& message : decodeHostBytes(frames)) {
            const std::optional<HostRequest> request = asRequest(message);
            if (!request) {
                continue;
            }
            std::optional<HandshakeReply> reply;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(*request);
                // The reply is copied under the lock and written after it is released, so write
                // never runs holding mutex_.
                reply = handshake_;
            }
            if (request->type == RequestType::Handshake && reply) {
                // The answer repeats the request's type and id.
                write(encodeTransmission(TransmissionType::Response,
                                         responsePayload(static_cast<std::uint8_t>(request->type),
                                                         request->id, handshakeData(*reply))));
            }
        }
    }
}

}  // namespace pelix::test
