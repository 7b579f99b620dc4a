#include "c_api/SerialIOAdapter.hpp"

#include <thread>
#include <utility>

#include "c_api/DeviceInternal.hpp"
#include "c_api/serial/PosixSerial.hpp"

namespace pelix::internal {
namespace {

// The adapter whose trampoline runs on this thread, innermost.
thread_local const SerialIOAdapter* t_delivering = nullptr;

// Sets t_delivering for its lifetime; touches nothing else.
class Delivering {
  public:
    explicit Delivering(const SerialIOAdapter* adapter) : outer(t_delivering) {
        t_delivering = adapter;
    }
    ~Delivering() { t_delivering = outer; }
    Delivering(const Delivering&) = delete;
    Delivering& operator=(const Delivering&) = delete;

  private:
    const SerialIOAdapter* outer;
};

}  // namespace

SerialIOAdapter::SerialIOAdapter(const pelix_serial_io& table) : table(table) {}

SerialIOAdapter::~SerialIOAdapter() {
    // The trampoline's context is this adapter: the stream must let go of it
    // whether or not it has a close (the built-in port also waits here for a
    // delivery in progress on another thread). Then close stops the rest.
    if (table.set_read_callback != nullptr) {
        table.set_read_callback(table.user, nullptr, nullptr);
    }
    if (table.close == nullptr) {
        return;
    }
    if (t_delivering == this && table.close != &pelix_c_sdk::serial::posix_close) {
        // Inside the stream's own read callback: its close may wait for this
        // very call, so it runs once the callback has returned.
        try {
            std::thread([copy = table] { copy.close(copy.user); }).detach();
            return;
        } catch (...) {
            // No thread to be had: closed here, as asked.
        }
    }
    table.close(table.user);
}

void SerialIOAdapter::writeBytes(const std::uint8_t* data, std::size_t length) {
    if (table.write_all != nullptr) {
        table.write_all(table.user, data, length);
    } else if (table.write != nullptr) {
        table.write(table.user, data, length);
    }
}

bool SerialIOAdapter::writeAll(const std::uint8_t* data, std::size_t length,
                               std::chrono::steady_clock::time_point deadline) {
    namespace serial = pelix_c_sdk::serial;
    const auto write = table.write_all != nullptr ? table.write_all : table.write;
    if (write == &serial::posix_write && table.user != nullptr) {
        return serial::posix_write_until(table.user, data, length, deadline);
    }
    writeBytes(data, length);
    return true;
}

void SerialIOAdapter::setReadCallback(ReadCallback callback) {
    {
        std::lock_guard<std::mutex> lock(adapterMutex);
        readCallback = std::move(callback);
    }
    if (table.set_read_callback != nullptr) {
        table.set_read_callback(table.user, &SerialIOAdapter::readTrampoline, this);
    }
}

// Receive thread, called from C code: no exception may leave it.
// The call is a receive pass of the owner: a disconnect or destroy asked for
// inside it is carried out when the pass scope ends, which may free this
// adapter (and the owner); nothing touches either after that.
void SerialIOAdapter::readTrampoline(const std::uint8_t* data, std::size_t length, void* context) {
    auto* self = static_cast<SerialIOAdapter*>(context);
    // Ends after the pass, so that a teardown at its end still sees it.
    const Delivering delivering(self);
    pelix_c_sdk::internal::PassScope pass(self->owner);
    try {
        ReadCallback receiver;
        {
            std::lock_guard<std::mutex> lock(self->adapterMutex);
            receiver = self->readCallback;
        }
        if (receiver) {
            receiver(data, length);
        }
    } catch (...) {
        // The bytes are lost; the framer resynchronises on the next delimiter.
    }
}

}  // namespace pelix::internal
