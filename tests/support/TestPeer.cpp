/*
 * Plays the device end of in-memory byte streams. Host writes are recorded and queued in
 * PeerStream::writeBytes, and one peer thread in run takes queued items in order. Host bytes are
 * decoded and answered from there, and injected bytes are delivered in slices to the newest open
 * stream's read callback. Core holds all state shared by the peer, its streams and that thread,
 * each group under its own mutex, and the streams keep Core alive through a shared_ptr.
 * deliverMutex is held across every callback call, and stream destruction and callback clearing
 * take it, so that no callback runs after its stream is closed.
 */
#include "support/TestPeer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>

namespace pelix::test {

// Kept behind a shared_ptr, because a PeerStream's destructor still touches streams and
// deliverMutex after the TestPeer may be gone.
struct TestPeer::Core {
    // One entry per stream ever handed out, found by the stream's index; a closed entry stays in
    // place with open false.
    struct StreamState {
        internal::ISerialIO::ReadCallback callback;
        bool open = true;
    };
    // One queued unit of work: host bytes from stream `stream` to decode, or, when fromHost is
    // false, bytes to deliver (stream is then -1 and unused).
    struct Item {
        bool fromHost = false;
        int stream = -1;
        Bytes bytes;
    };

    // Passed to the request hook; set by the constructor before the peer thread starts.
    TestPeer* owner = nullptr;

    // Held across every read-callback call and by a stream's close, so a
    // closed stream is never called back. Not recursive, as a reader thread
    // cannot join itself: the thread inside a call is recorded, and a close
    // from it is reported instead of waited for.
    std::mutex deliverMutex;
    // Empty when no callback is running; compared against the current thread to detect a close or
    // a delivery from inside a callback, where taking deliverMutex again would deadlock.
    std::atomic<std::thread::id> deliveringThread{};

    std::mutex deliveryModeMutex;
    Delivery delivery = Delivery::fromEnvironment();
    // A fixed seed, so a failing run in random-slice mode cuts its bytes the same way when
    // repeated.
    std::mt19937 sliceRng{20240611};

    // Guards streams, the counters next to it and pushOnRead.
    mutable std::mutex streamMutex;
    std::vector<StreamState> streams;
    int closes = 0;
    int callbackChanges = 0;
    int callbackSets = 0;
    // Taken, at most once, by the next setReadCallback with a non-empty callable.
    std::optional<Bytes> pushOnRead;

    mutable std::mutex queueMutex;
    std::condition_variable queueCv;
    std::condition_variable idleCv;
    std::condition_variable takenCv;  // after each item taken off the queue
    std::deque<Item> queue;
    // True while the peer thread works on an item it has already taken off the queue, so flush
    // does not report idle while that item is still in flight.
    bool busy = false;
    // Set only by the destructor; run stops taking items once it is seen, even if some are still
    // queued.
    bool stop = false;

    mutable std::mutex recordMutex;
    mutable std::condition_variable recordCv;
    std::vector<Bytes> writes;
    std::vector<HostMessage> messages;
    std::vector<HostRequest> requests;
    int decodeErrors = 0;

    std::mutex behaviourMutex;
    std::optional<HandshakeReply> handshake = HandshakeReply{};
    std::optional<std::string> config;
    RequestHook hook;

    std::map<int, TransmissionDecoder> decoders;  // peer thread only

    // Notifying after the lock is released lets the peer thread take the item without blocking
    // again on queueMutex.
    void enqueue(Item item) {
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            queue.push_back(std::move(item));
        }
        queueCv.notify_one();
    }

    // The length of the next read-callback call for `left` bytes.
    std::size_t nextSlice(std::size_t left) {
        // Random example: with size 64, rng() % 64 gives 0 to 63, so a slice is 1 to 64 bytes.
        // Fixed example: with size 5, twelve bytes go out as 5, 5 and 2.
        std::lock_guard<std::mutex> lock(deliveryModeMutex);
        std::size_t n = left;
        if (delivery.mode == Delivery::Mode::Fixed) {
            n = delivery.size;
        } else if (delivery.mode == Delivery::Mode::Random) {
            n = 1 + sliceRng() % delivery.size;
        }
        // The clamp also makes Whole mode deliver everything that is left in one call.
        return std::min(n, left);
    }

    // One read-callback call, as a reader thread makes it: to `target`, or
    // else to the newest open stream's callback, looked up afresh each call.
    void deliverSlice(const internal::ISerialIO::ReadCallback* target, const std::uint8_t* data,
                      std::size_t n) {
        // deliverMutex is not recursive, so delivering from inside a callback would deadlock; the
        // test fails instead.
        if (deliveringThread.load() == std::this_thread::get_id()) {
            ADD_FAILURE() << "bytes delivered from inside a read callback";
            return;
        }
        // Held while the callback runs, so a stream destructor or a clearing setReadCallback on
        // another thread waits until this call returns.
        std::lock_guard<std::mutex> deliverLock(deliverMutex);
        internal::ISerialIO::ReadCallback callback;
        // The pushOnReadCallback path passes the new callable directly, because it is delivered on
        // the host's thread before anything else may look it up.
        if (target != nullptr) {
            callback = *target;
        } else {
            std::lock_guard<std::mutex> lock(streamMutex);
            // Newest first: the last still-open stream wins, and older streams stay silent.
            for (auto it = streams.rbegin(); it != streams.rend(); ++it) {
                if (it->open) {
                    callback = it->callback;
                    break;
                }
            }
        }
        if (callback) {
            // Recorded so a close or a clear made from inside the callback can tell that it is on
            // the delivering thread.
            deliveringThread = std::this_thread::get_id();
            callback(data, n, nullptr);  // a bare stream makes no pass
            deliveringThread = std::thread::id{};
        }
    }

    // Peer thread (or the host's, for pushOnReadCallback).
    void deliver(const Bytes& bytes, const internal::ISerialIO::ReadCallback* target = nullptr) {
        // Each slice gets a fresh call to nextSlice, so a change of mode takes effect from the
        // next slice.
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t n = nextSlice(bytes.size() - at);
            deliverSlice(target, bytes.data() + at, n);
            at += n;
        }
    }

    // Runs on the peer thread only, which is why decoders needs no lock.
    void handleHostBytes(const Item& item) {
        int errors = 0;
        std::vector<HostMessage> decoded;
        // One decoder per stream index, so a frame left half-finished on one stream never merges
        // with another stream's bytes.
        decoders[item.stream].feed(item.bytes, errors,
                                   [&](HostMessage m) { decoded.push_back(std::move(m)); });
        for (auto& message : decoded) {
            const std::optional<HostRequest> request = asRequest(message);
            {
                // Recorded and notified before the answer is sent, so a test waiting for this
                // request wakes no later than the answer arrives.
                std::lock_guard<std::mutex> lock(recordMutex);
                messages.push_back(message);
                if (request) {
                    requests.push_back(*request);
                }
            }
            recordCv.notify_all();
            // Answers are delivered inline, on the peer thread, ahead of any items queued after
            // this write.
            if (request) {
                answer(*request);
            }
        }
        if (errors > 0) {
            {
                std::lock_guard<std::mutex> lock(recordMutex);
                decodeErrors += errors;
            }
            recordCv.notify_all();
        }
    }

    void answer(const HostRequest& request) {
        // Hook and replies are copied under the lock and used outside it, so a hook may call
        // answerHandshakes, answerConfig or onRequest without deadlocking.
        RequestHook currentHook;
        std::optional<HandshakeReply> reply;
        std::optional<std::string> text;
        {
            std::lock_guard<std::mutex> lock(behaviourMutex);
            currentHook = hook;
            reply = handshake;
            text = config;
        }
        // A hook that returns true suppresses the built-in answer; one that returns false lets it
        // go out as well.
        if (currentHook && currentHook(*owner, request)) {
            return;
        }
        const auto type = static_cast<std::uint8_t>(request.type);
        // Only handshakes and full-configuration requests get a built-in answer, and only while
        // their reply is set; every other request gets nothing unless the hook sends it.
        if (request.type == RequestType::Handshake && reply) {
            deliver(encodeTransmission(TransmissionType::Response,
                                       responsePayload(type, request.id, handshakeData(*reply))));
        } else if (request.type == RequestType::ConfigFull && text) {
            deliver(encodeTransmission(
                TransmissionType::Response,
                responsePayload(type, request.id, Bytes(text->begin(), text->end()))));
        }
    }
};

namespace {

// The host's handle on one Core stream entry: writes go to the queue, the read callback goes into
// the entry, and destruction marks the entry closed.
class PeerStream final : public internal::ISerialIO {
  public:
    PeerStream(std::shared_ptr<TestPeer::Core> core, int index, bool closableInCallback)
        : core_(std::move(core)), index_(index), closableInCallback_(closableInCallback) {}

    ~PeerStream() override {
        // Deferred because this lock must not be taken when the thread destroying the stream is
        // the one inside its read callback.
        std::unique_lock<std::mutex> deliverLock(core_->deliverMutex, std::defer_lock);
        // That thread already holds deliverMutex, so locking it here would deadlock. The close
        // proceeds without waiting, and the test fails unless closableInCallback allows it.
        if (core_->deliveringThread.load() == std::this_thread::get_id()) {
            // A port would wait for its reader, which is this thread, unless
            // it lets its own callback close it.
            if (!closableInCallback_) {
                ADD_FAILURE() << "a stream was destroyed from inside its own read callback";
            }
        } else {
            // Waits for any callback call in progress on another thread, so none can still be
            // running once this destructor returns.
            deliverLock.lock();
        }
        std::lock_guard<std::mutex> lock(core_->streamMutex);
        // The index stays valid because streams only ever grows through newStream.
        auto& state = core_->streams[static_cast<std::size_t>(index_)];
        state.open = false;
        state.callback = nullptr;
        ++core_->closes;
    }

    // Recorded synchronously, so writes() shows the bytes as soon as writeBytes returns, while
    // decoding happens later on the peer thread.
    void writeBytes(const std::uint8_t* data, std::size_t length) override {
        Bytes bytes(data, data + length);
        {
            std::lock_guard<std::mutex> lock(core_->recordMutex);
            core_->writes.push_back(bytes);
        }
        // fromHost true with this stream's index, so handleHostBytes uses this stream's decoder.
        core_->enqueue({true, index_, std::move(bytes)});
    }

    void setReadCallback(ReadCallback callback) override {
        // Taken out under streamMutex but delivered after it is released, because deliverSlice and
        // the callback itself may need that lock.
        std::optional<Bytes> push;
        {
            std::lock_guard<std::mutex> lock(core_->streamMutex);
            ++core_->callbackChanges;
            if (callback) {
                ++core_->callbackSets;
                // The swap empties pushOnRead, so the bytes are pushed for one set only.
                push.swap(core_->pushOnRead);
            }
            core_->streams[static_cast<std::size_t>(index_)].callback = callback;
        }
        // Delivered on the calling thread, straight to the new callable, before the peer thread
        // can deliver anything to it.
        if (push) {
            core_->deliver(*push, &callback);
        }
        // Once cleared, the old callback is not running on another thread
        // either, as a table's contract asks.
        if (!callback && core_->deliveringThread.load() != std::this_thread::get_id()) {
            // An empty lock-and-release used as a barrier: it returns only once a callback call on
            // another thread has finished. It is skipped on the delivering thread, which already
            // holds the mutex.
            const std::lock_guard<std::mutex> wait(core_->deliverMutex);
        }
    }

  private:
    std::shared_ptr<TestPeer::Core> core_;
    int index_;
    bool closableInCallback_;
};

}  // namespace

// owner is set before the thread starts, so the request hook always sees a valid peer.
TestPeer::TestPeer() : core_(std::make_shared<Core>()) {
    core_->owner = this;
    // Started last, after Core is fully built.
    thread_ = std::thread([this] { run(); });
}

// Items still in the queue when stop is set are dropped, not delivered.
TestPeer::~TestPeer() {
    {
        std::lock_guard<std::mutex> lock(core_->queueMutex);
        core_->stop = true;
    }
    core_->queueCv.notify_all();
    // Joined before members go away; streams may still hold Core afterwards.
    thread_.join();
}

// Holds queueMutex only around queue bookkeeping; items are processed unlocked, so writes and
// injections can queue meanwhile.
void TestPeer::run() {
    Core& core = *core_;
    std::unique_lock<std::mutex> lock(core.queueMutex);
    for (;;) {
        // stop is checked first, so shutdown wins over a non-empty queue.
        core.queueCv.wait(lock, [&] { return core.stop || !core.queue.empty(); });
        if (core.stop) {
            break;
        }
        Core::Item item = std::move(core.queue.front());
        core.queue.pop_front();
        // Set while still locked, so flush never sees an empty queue with busy false while this
        // item is being processed.
        core.busy = true;
        lock.unlock();
        // Wakes waitForBacklog, whose predicate depends on the queue shrinking.
        core.takenCv.notify_all();
        if (item.fromHost) {
            core.handleHostBytes(item);
        } else {
            core.deliver(item.bytes);
        }
        lock.lock();
        core.busy = false;
        // Idle is signalled only when nothing else is queued, so flush waits through a run of
        // items.
        if (core.queue.empty()) {
            core.idleCv.notify_all();
        }
    }
    // Wakes flush waiters on shutdown; their predicate accepts stop.
    core.busy = false;
    core.idleCv.notify_all();
}

// The new stream's index is its position, size minus one after emplace_back, and it becomes the
// newest stream for delivery.
std::unique_ptr<internal::ISerialIO> TestPeer::newStream(bool closableInCallback) {
    std::lock_guard<std::mutex> lock(core_->streamMutex);
    core_->streams.emplace_back();
    return std::make_unique<PeerStream>(core_, static_cast<int>(core_->streams.size() - 1),
                                        closableInCallback);
}

void TestPeer::answerHandshakes(std::optional<HandshakeReply> reply) {
    std::lock_guard<std::mutex> lock(core_->behaviourMutex);
    core_->handshake = std::move(reply);
}

void TestPeer::answerConfig(std::optional<std::string> text) {
    std::lock_guard<std::mutex> lock(core_->behaviourMutex);
    core_->config = std::move(text);
}

void TestPeer::onRequest(RequestHook hook) {
    std::lock_guard<std::mutex> lock(core_->behaviourMutex);
    core_->hook = std::move(hook);
}

void TestPeer::pushOnReadCallback(Bytes bytes) {
    std::lock_guard<std::mutex> lock(core_->streamMutex);
    core_->pushOnRead = std::move(bytes);
}

void TestPeer::setDelivery(Delivery delivery) {
    std::lock_guard<std::mutex> lock(core_->deliveryModeMutex);
    core_->delivery = delivery;
}

// Read when each Core is built, so each peer starts in the environment's mode until setDelivery
// changes it.
Delivery Delivery::fromEnvironment() {
    const char* name = std::getenv("PELIX_TEST_PEER_DELIVERY");
    // Unset, empty or "whole" all select whole delivery.
    if (name == nullptr || std::strcmp(name, "whole") == 0 || *name == '\0') {
        return whole();
    }
    if (std::strcmp(name, "slices") == 0) {
        return random(64);
    }
    if (std::strcmp(name, "bytes") == 0) {
        return bytes();
    }
    // An unknown name fails the current test but still returns a usable mode.
    ADD_FAILURE() << "unknown PELIX_TEST_PEER_DELIVERY: " << name;
    return whole();
}

// fromHost false marks the bytes for delivery, not decoding; -1 leaves the stream index unused.
void TestPeer::enqueueOutgoing(Bytes bytes) {
    core_->enqueue({false, -1, std::move(bytes)});
}

void TestPeer::sendTransmission(TransmissionType type, const Bytes& payload,
                                const FrameOptions& options) {
    enqueueOutgoing(encodeTransmission(type, payload, options));
}

void TestPeer::sendEvent(std::uint32_t type, const Bytes& data, const Bytes& extra) {
    sendTransmission(TransmissionType::Event, eventPayload(type, data, extra));
}

void TestPeer::sendHeartbeat(std::int8_t status, std::uint8_t enabled, std::uint8_t usb,
                             std::uint8_t can) {
    // Event type 1024 with four data bytes: the status as a raw byte (so -1 goes out as 0xFF),
    // then enabled, usb and can.
    sendEvent(1024, {static_cast<std::uint8_t>(status), enabled, usb, can});
}

void TestPeer::sendResponse(std::uint8_t type, std::uint32_t id, const Bytes& data) {
    sendTransmission(TransmissionType::Response, responsePayload(type, id, data));
}

void TestPeer::sendModuleData(const Bytes& payload) {
    sendTransmission(TransmissionType::ModuleData, payload);
}

void TestPeer::sendRaw(Bytes bytes) {
    enqueueOutgoing(std::move(bytes));
}

// Also true once the peer has stopped, since nothing more will be handled then.
bool TestPeer::flush(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(core_->queueMutex);
    return core_->idleCv.wait_for(
        lock, timeout, [&] { return core_->stop || (core_->queue.empty() && !core_->busy); });
}

// Uses takenCv, which fires each time the peer thread takes an item, so a producer can block until
// the queue shrinks to n.
bool TestPeer::waitForBacklog(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(core_->queueMutex);
    return core_->takenCv.wait_for(lock, timeout,
                                   [&] { return core_->stop || core_->queue.size() <= n; });
}

std::vector<HostMessage> TestPeer::messages() const {
    std::lock_guard<std::mutex> lock(core_->recordMutex);
    return core_->messages;
}

std::vector<HostRequest> TestPeer::requests() const {
    std::lock_guard<std::mutex> lock(core_->recordMutex);
    return core_->requests;
}

std::vector<Bytes> TestPeer::writes() const {
    std::lock_guard<std::mutex> lock(core_->recordMutex);
    return core_->writes;
}

// recordCv is notified from handleHostBytes for each decoded message and for decode errors.
bool TestPeer::waitForMessages(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(core_->recordMutex);
    return core_->recordCv.wait_for(lock, timeout, [&] { return core_->messages.size() >= n; });
}

bool TestPeer::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(core_->recordMutex);
    return core_->recordCv.wait_for(lock, timeout, [&] { return core_->requests.size() >= n; });
}

// Clears what was received only; stream counts, close counts and callback counters stay as they
// are.
void TestPeer::clearReceived() {
    std::lock_guard<std::mutex> lock(core_->recordMutex);
    core_->writes.clear();
    core_->messages.clear();
    core_->requests.clear();
    core_->decodeErrors = 0;
}

int TestPeer::decodeErrors() const {
    std::lock_guard<std::mutex> lock(core_->recordMutex);
    return core_->decodeErrors;
}

int TestPeer::streamCount() const {
    std::lock_guard<std::mutex> lock(core_->streamMutex);
    return static_cast<int>(core_->streams.size());
}

int TestPeer::closeCount() const {
    std::lock_guard<std::mutex> lock(core_->streamMutex);
    return core_->closes;
}

int TestPeer::readCallbackChanges() const {
    std::lock_guard<std::mutex> lock(core_->streamMutex);
    return core_->callbackChanges;
}

int TestPeer::readCallbackSets() const {
    std::lock_guard<std::mutex> lock(core_->streamMutex);
    return core_->callbackSets;
}

// Looks only at the newest open stream; older open streams do not count, and with no open stream
// the answer is false.
bool TestPeer::hasReadCallback() const {
    std::lock_guard<std::mutex> lock(core_->streamMutex);
    for (auto it = core_->streams.rbegin(); it != core_->streams.rend(); ++it) {
        if (it->open) {
            return static_cast<bool>(it->callback);
        }
    }
    return false;
}

}  // namespace pelix::test
