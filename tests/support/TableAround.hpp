#pragma once

// An application's byte-stream table around another table (a test peer's,
// or the built-in port's): forwards every call to it and counts what the
// library does with the stream. Once armed, the next write (of one thread,
// when one is named) runs the armed function after its bytes have gone to
// the inner table: a test's way to act from inside a table's write.
//
// Threads: the table's functions run on the library's threads; arm and the
// counters may be used from any thread. It must outlive every use of its
// table.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "pelix/pelix_types.h"

namespace pelix::test {

class TableAround {
  public:
    explicit TableAround(const pelix_serial_io& inner) : inner_(inner) {}
    TableAround(const TableAround&) = delete;
    TableAround& operator=(const TableAround&) = delete;

    pelix_serial_io table() {
        return pelix_serial_io{&write, &write, &setReadCallback, &close, this};
    }

    // The next write of `thread` (of any thread when none is given) runs f.
    void arm(std::function<void()> f, std::thread::id thread = {}) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            armed_ = std::move(f);
            armedThread_ = thread;
        }
        isArmed_ = true;
    }

    int closes() const { return closes_; }
    int readCallbackClears() const { return readCallbackClears_; }

  private:
    static TableAround& of(void* user) { return *static_cast<TableAround*>(user); }

    static void write(void* user, const std::uint8_t* data, std::size_t length) {
        TableAround& t = of(user);
        const auto forward = t.inner_.write_all != nullptr ? t.inner_.write_all : t.inner_.write;
        forward(t.inner_.user, data, length);
        if (!t.isArmed_) {
            return;
        }
        std::function<void()> f;
        {
            std::lock_guard<std::mutex> lock(t.mutex_);
            const bool mine =
                t.armedThread_ == std::thread::id() || t.armedThread_ == std::this_thread::get_id();
            if (!mine || !t.isArmed_.exchange(false)) {
                return;
            }
            f = std::move(t.armed_);
        }
        f();
    }
    static void setReadCallback(void* user, pelix_serial_read_callback cb, void* ctx) {
        TableAround& t = of(user);
        if (cb == nullptr) {
            ++t.readCallbackClears_;
        }
        t.inner_.set_read_callback(t.inner_.user, cb, ctx);
    }
    static void close(void* user) {
        TableAround& t = of(user);
        t.inner_.close(t.inner_.user);
        ++t.closes_;
    }

    const pelix_serial_io inner_;
    std::mutex mutex_;  // guards armed_ and armedThread_
    std::function<void()> armed_;
    std::thread::id armedThread_;
    std::atomic<bool> isArmed_{false};
    std::atomic<int> closes_{0};
    std::atomic<int> readCallbackClears_{0};
};

}  // namespace pelix::test
