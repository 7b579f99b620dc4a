#pragma once

// The device end of an in-memory byte stream: a scripted device for every
// test that drives the library over a serial link.
//
// The peer hands out ISerialIO streams (newStream) whose far end it plays. It
// decodes what the host writes (COBS frames, packets, transmissions, RLE)
// with a codec of its own, records each transmission as a HostMessage and
// each request as a HostRequest, answers handshakes and full-configuration
// requests as configured, and injects events, heartbeats, responses, module
// data and raw bytes on demand.
//
// Threads: the peer runs one thread of its own. Host writes are recorded and
// queued inside writeBytes, and decoded and answered on the peer thread,
// never synchronously inside writeBytes. Everything the peer sends reaches
// the host's read callback on the peer thread, in the order it was queued,
// like a serial reader thread, cut into read-callback calls as the delivery
// mode says (see Delivery). Every public operation may be called from any
// thread. Destroying a stream (the host's close) waits for the read-callback
// call in progress to finish, so no byte reaches a callback after its stream
// is gone; like a real reader thread, the peer cannot wait for itself, so a
// stream destroyed from inside its own read callback fails the test.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/ISerialIO.hpp"
#include "protocol/RequestBuilder.hpp"
#include "protocol/Transmission.hpp"
#include "support/Bytes.hpp"
#include "support/PeerCodec.hpp"

namespace pelix::test {

constexpr std::chrono::milliseconds kPeerWait{5000};

// How the peer cuts what it sends into read-callback calls.
struct Delivery {
    enum class Mode { Whole, Fixed, Random };
    Mode mode = Mode::Whole;
    // Fixed: every call this many bytes (the last one of a transmission may
    // be shorter); Random: 1 to this many bytes per call.
    std::size_t size = 0;

    // Each queued transmission (or raw injection) in one call.
    static Delivery whole() { return {}; }
    static Delivery fixed(std::size_t n) { return {Mode::Fixed, n == 0 ? 1 : n}; }
    static Delivery bytes() { return fixed(1); }
    static Delivery random(std::size_t max) { return {Mode::Random, max == 0 ? 1 : max}; }
    // The mode named by PELIX_TEST_PEER_DELIVERY ("whole", "slices" for random
    // sizes, "bytes"), so a test binary can be run once in each; whole when
    // unset.
    static Delivery fromEnvironment();
};

class TestPeer {
  public:
    // Runs on the peer thread for every request, before the built-in answers;
    // returns true when it dealt with the request (nothing else is sent).
    using RequestHook = std::function<bool(TestPeer&, const HostRequest&)>;

    TestPeer();
    ~TestPeer();
    TestPeer(const TestPeer&) = delete;
    TestPeer& operator=(const TestPeer&) = delete;

    // A new stream for the host to own (hand it over with release()). The
    // peer delivers to the newest stream that is still open. A stream may
    // outlive the peer. A stream may be destroyed from inside its own read
    // callback only when `closableInCallback` (as a byte-stream table's close
    // may be called there); otherwise that is a test failure, as the device
    // core must never do it.
    std::unique_ptr<internal::ISerialIO> newStream(bool closableInCallback = false);

    // ---- Scripted behaviour ----
    // Handshake answers; nullopt keeps silent. Default: a major version 4.
    void answerHandshakes(std::optional<HandshakeReply> reply);
    // Full-configuration answers: the text as the body ("" answers without a
    // body); nullopt keeps silent (the default).
    void answerConfig(std::optional<std::string> text);
    void onRequest(RequestHook hook);
    // Bytes delivered synchronously, on the host's thread, inside its next
    // setReadCallback with a non-empty callable (once).
    void pushOnReadCallback(Bytes bytes);
    // How later deliveries are cut; Delivery::fromEnvironment() at first.
    void setDelivery(Delivery delivery);

    // ---- Injections (queued, delivered on the peer thread in order) ----
    void sendTransmission(TransmissionType type, const Bytes& payload,
                          const FrameOptions& options = {});
    void sendEvent(std::uint32_t type, const Bytes& data = {}, const Bytes& extra = {});
    void sendHeartbeat(std::int8_t status, std::uint8_t enabled = 1, std::uint8_t usb = 1,
                       std::uint8_t can = 0);
    void sendResponse(std::uint8_t type, std::uint32_t id, const Bytes& data = {});
    void sendModuleData(const Bytes& payload);
    void sendRaw(Bytes bytes);
    // Waits until everything queued so far, host writes included, has been
    // handled and delivered. False on time-out.
    bool flush(std::chrono::milliseconds timeout = kPeerWait);
    // Waits until at most n items (host writes and injections) wait for the
    // peer thread; lets a test that floods the peer keep its load bounded.
    // False on time-out.
    bool waitForBacklog(std::size_t n, std::chrono::milliseconds timeout = kPeerWait);

    // ---- What the host sent ----
    std::vector<HostMessage> messages() const;
    std::vector<HostRequest> requests() const;
    // Every writeBytes call, as it came (recorded inside writeBytes).
    std::vector<Bytes> writes() const;
    // Wait until at least n messages / requests have been decoded.
    bool waitForMessages(std::size_t n, std::chrono::milliseconds timeout = kPeerWait) const;
    bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout = kPeerWait) const;
    void clearReceived();
    // Frames or packets of the host that the peer could not decode.
    int decodeErrors() const;

    // ---- Stream bookkeeping ----
    int streamCount() const;
    // Streams destroyed by their owner (each destruction is one close).
    int closeCount() const;
    // setReadCallback calls over all streams, and how many set a non-empty one.
    int readCallbackChanges() const;
    int readCallbackSets() const;
    // Whether the newest open stream has a non-empty read callback.
    bool hasReadCallback() const;

    // Shared with the streams, which may outlive the peer.
    struct Core;

  private:
    void run();
    void enqueueOutgoing(Bytes bytes);

    std::shared_ptr<Core> core_;
    std::thread thread_;
};

}  // namespace pelix::test
