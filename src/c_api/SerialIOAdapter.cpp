#include "c_api/SerialIOAdapter.hpp"

#include <utility>

#include "c_api/serial/PosixSerial.hpp"

namespace pelix::internal {

SerialIOAdapter::SerialIOAdapter(const pelix_serial_io& table) : table(table) {}

SerialIOAdapter::~SerialIOAdapter() {
    // The trampoline's context is this adapter: the stream must let go of it
    // whether or not it has a close (the built-in port also waits here for a
    // delivery in progress). Then close stops the rest.
    if (table.set_read_callback != nullptr) {
        table.set_read_callback(table.user, nullptr, nullptr);
    }
    if (table.close != nullptr) {
        table.close(table.user);
    }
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
void SerialIOAdapter::readTrampoline(const std::uint8_t* data, std::size_t length, void* context) {
    auto* self = static_cast<SerialIOAdapter*>(context);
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
