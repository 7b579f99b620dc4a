/*
 * Each slot of the C table is a static function that finds its shared State through the table's
 * user pointer, counts the call, then forwards to the peer stream while one is still held. Close
 * moves the stream out under the mutex and destroys it outside the lock, so a slot called after
 * close finds null and is only counted. HandleOnPeer creates a handle, connects it over a new
 * table and hands the peer's decoded traffic to the test.
 */
#include "support/PeerSerialTable.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <utility>

#include "pelix/pelix.h"

namespace pelix::test {

// Reached only through the raw user pointer in the table, so it must live as long as the fixture
// that owns it.
struct PeerSerialTable::State {
    std::mutex mutex;
    std::unique_ptr<internal::ISerialIO> stream;  // null once closed
    std::atomic<int> writes{0};
    std::atomic<int> writeAlls{0};
    std::atomic<int> readCallbackSets{0};
    std::atomic<int> closes{0};

    // Null once close has moved the stream out.
    internal::ISerialIO* current() {
        std::lock_guard<std::mutex> lock(mutex);
        return stream.get();
    }

    static State& of(void* user) { return *static_cast<State*>(user); }

    // Write and writeAll forward alike; only their counters tell them apart.
    static void write(void* user, const std::uint8_t* data, std::size_t len) {
        ++of(user).writes;
        if (internal::ISerialIO* s = of(user).current()) {
            s->writeBytes(data, len);
        }
    }
    static void writeAll(void* user, const std::uint8_t* data, std::size_t len) {
        ++of(user).writeAlls;
        if (internal::ISerialIO* s = of(user).current()) {
            s->writeBytes(data, len);
        }
    }
    // A null callback clears the stream's callback with an empty function; otherwise the C
    // callback is wrapped with its ctx, and the Pass argument is dropped.
    static void setReadCallback(void* user, pelix_serial_read_callback cb, void* ctx) {
        ++of(user).readCallbackSets;
        internal::ISerialIO* s = of(user).current();
        if (s == nullptr) {
            return;
        }
        if (cb == nullptr) {
            s->setReadCallback({});
        } else {
            s->setReadCallback(
                [cb, ctx](const std::uint8_t* data, std::size_t len,
                          const internal::DeviceLife::Pass*) { cb(data, len, ctx); });
        }
    }
    static void close(void* user) {
        State& state = of(user);
        std::unique_ptr<internal::ISerialIO> stream;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            stream = std::move(state.stream);
        }
        // Waits for a delivery in progress on another thread, outside the
        // fixture's lock.
        stream.reset();
        // Counted only after the stream is destroyed, so a nonzero closeCalls means the release
        // has finished.
        ++state.closes;
    }
};

PeerSerialTable::PeerSerialTable(TestPeer& peer, TableSlots slots)
    : state_(std::make_shared<State>()) {
    // A table's close may be called from inside its read callback.
    state_->stream = peer.newStream(true);
    // A slot left unset stays null, so a test can hand the library a table that lacks it.
    table_.write = slots.write ? &State::write : nullptr;
    table_.write_all = slots.writeAll ? &State::writeAll : nullptr;
    table_.set_read_callback = slots.setReadCallback ? &State::setReadCallback : nullptr;
    table_.close = slots.close ? &State::close : nullptr;
    table_.user = state_.get();
}

PeerSerialTable::~PeerSerialTable() = default;

int PeerSerialTable::writeCalls() const {
    return state_->writes;
}
int PeerSerialTable::writeAllCalls() const {
    return state_->writeAlls;
}
int PeerSerialTable::setReadCallbackCalls() const {
    return state_->readCallbackSets;
}
int PeerSerialTable::closeCalls() const {
    return state_->closes;
}

// A failed create only records a test failure; the fixture is still built, and the destructor
// still runs on the handle.
HandleOnPeer::HandleOnPeer(CreateFunction create) {
    EXPECT_EQ(create(&handle), PELIX_OK);
}

HandleOnPeer::~HandleOnPeer() {
    // pelix_DestroyOrbline and pelix_DestroyGlowmast both take either model.
    pelix_DestroyOrbline(&handle);
}

pelix_error HandleOnPeer::connect(TableSlots slots) {
    // The table is kept before connecting, so table() refers to it even when the connect fails.
    tables.push_back(std::make_unique<PeerSerialTable>(peer, slots));
    const pelix_error result = pelix_ConnectIO_internal(&handle, &table().table());
    // Flushing, then clearing, drops the handshake traffic so sent() sees only what comes later.
    peer.flush();
    peer.clearReceived();
    return result;
}

std::vector<HostMessage> HandleOnPeer::sent() {
    EXPECT_TRUE(peer.flush());
    EXPECT_EQ(peer.decodeErrors(), 0);
    std::vector<HostMessage> messages = peer.messages();
    // Cleared so that each call returns only the messages since the previous one.
    peer.clearReceived();
    return messages;
}

}  // namespace pelix::test
