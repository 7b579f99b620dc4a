#pragma once

// A scripted device on the master side of a pseudo-terminal pair: the code
// under test opens the slave by its path (the built-in serial port), the
// device decodes what arrives with the test peer's codec, answers handshakes
// and sends events on demand.
//
// Threads: one thread of its own reads the master and answers requests;
// writes to the master (answers and injections) are serialised by a mutex,
// so no two frames mix. Every public operation may be called from any thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/PtyPair.hpp"
#include "support/TestPeer.hpp"

namespace pelix::test {

// Waits until the slave at `path` can be opened by the built-in port, which
// holds its device alone: a port closed by a teardown on its own reader
// thread is free once that read callback has returned.
bool waitForFreePort(const std::string& path);

class PtyDevice {
  public:
    PtyDevice();
    ~PtyDevice();
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    const std::string& path() const { return pty_.slavePath(); }
    PtyPair& pty() { return pty_; }

    // Handshake answers; nullopt keeps silent. Default: a major version 4.
    void answerHandshakes(std::optional<HandshakeReply> reply);
    void sendEvent(std::uint32_t type, const Bytes& data = {}, const Bytes& extra = {});
    // The requests the host sent so far.
    std::vector<HostRequest> requests() const;
    // From now on reads at most `bytes` at a time and rests `pause` after
    // each read: a device that takes its input slowly, so the host's output
    // buffer fills.
    void readSlowly(std::size_t bytes, std::chrono::milliseconds pause);

  private:
    void run();
    void write(const Bytes& bytes);

    PtyPair pty_;
    mutable std::mutex mutex_;
    std::optional<HandshakeReply> handshake_ = HandshakeReply{};
    std::vector<HostRequest> requests_;
    std::atomic<std::size_t> readChunk_{4096};
    std::atomic<std::chrono::milliseconds::rep> readPauseMs_{0};
    std::mutex writeMutex_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace pelix::test
