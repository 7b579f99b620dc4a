#pragma once

// An application's byte-stream table that guards the transport behind it
// (another table: a test peer's) with one lock, held across each delivery of
// its read callback and across each write, as the table's contract allows:
// a common way to guard a transport that is not thread-safe. Called from
// inside its own delivery (a teardown carried out there), set_read_callback
// and close take the lock again on that thread and do not wait.
//
// writersWaiting() counts the writes waiting for the lock, so a test can act
// in a delivery while a write of another thread waits for it.
//
// Threads: the table's functions run on the library's threads and the inner
// table's delivery thread; the counters may be read from any thread. It must
// outlive every use of its table.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "pelix/pelix_types.h"

namespace pelix::test {

class OneLockTable {
  public:
    explicit OneLockTable(const pelix_serial_io& inner) : inner_(inner) {}
    OneLockTable(const OneLockTable&) = delete;
    OneLockTable& operator=(const OneLockTable&) = delete;

    pelix_serial_io table() {
        return pelix_serial_io{&write, &write, &setReadCallback, &close, this};
    }

    int writersWaiting() const { return writersWaiting_; }
    int closes() const { return closes_; }

  private:
    static OneLockTable& of(void* user) { return *static_cast<OneLockTable*>(user); }

    static void deliver(const std::uint8_t* data, std::size_t length, void* context) {
        OneLockTable& t = of(context);
        std::lock_guard<std::recursive_mutex> lock(t.mutex_);
        if (t.callback_ != nullptr) {
            t.callback_(data, length, t.context_);
        }
    }
    static void write(void* user, const std::uint8_t* data, std::size_t length) {
        OneLockTable& t = of(user);
        ++t.writersWaiting_;
        std::lock_guard<std::recursive_mutex> lock(t.mutex_);
        --t.writersWaiting_;
        const auto forward = t.inner_.write_all != nullptr ? t.inner_.write_all : t.inner_.write;
        forward(t.inner_.user, data, length);
    }
    // Taking the lock waits for a delivery under way on another thread.
    static void setReadCallback(void* user, pelix_serial_read_callback cb, void* ctx) {
        OneLockTable& t = of(user);
        bool first = false;
        {
            std::lock_guard<std::recursive_mutex> lock(t.mutex_);
            t.callback_ = cb;
            t.context_ = ctx;
            first = cb != nullptr && !t.registered_;
            t.registered_ = t.registered_ || first;
        }
        if (first) {
            t.inner_.set_read_callback(t.inner_.user, &deliver, &t);
        }
    }
    static void close(void* user) {
        OneLockTable& t = of(user);
        {
            std::lock_guard<std::recursive_mutex> lock(t.mutex_);
            t.callback_ = nullptr;
            t.context_ = nullptr;
        }
        t.inner_.close(t.inner_.user);
        ++t.closes_;
    }

    const pelix_serial_io inner_;
    std::recursive_mutex mutex_;  // the transport's one lock
    pelix_serial_read_callback callback_ = nullptr;
    void* context_ = nullptr;
    bool registered_ = false;
    std::atomic<int> writersWaiting_{0};
    std::atomic<int> closes_{0};
};

}  // namespace pelix::test
