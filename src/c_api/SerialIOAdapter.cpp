#include "c_api/SerialIOAdapter.hpp"

#include <utility>

#include "c_api/serial/PosixSerial.hpp"
#include "foundation/Check.hpp"

namespace pelix::internal {

SerialIOAdapter::SerialIOAdapter(const pelix_serial_io& table)
    : table(table),
      builtIn(
          pelix_c_sdk::serial::is_builtin_io(&table) &&
          (table.write_all == nullptr || table.write_all == &pelix_c_sdk::serial::posix_write)) {}

template <typename F>
void SerialIOAdapter::callTable(DeviceLife::Stretch kind, F&& f) const {
    if (builtIn || !life) {
        f();
        return;
    }
    // Not InPass: f runs whether or not the pass could begin, since a close
    // during the object's own destruction must still run (then in no pass).
    const DeviceLife::Scope pass(life, kind);
    f();
}

SerialIOAdapter::~SerialIOAdapter() {
    // The trampoline's context is this adapter: the stream must let go of it
    // whether or not it has a close (it also waits here for a delivery in
    // progress on another thread). Then close stops the rest; inside the
    // stream's own read callback as well, which its contract allows.
    if (!owned) {
        return;
    }
    if (table.set_read_callback != nullptr) {
        callTable(DeviceLife::Stretch::Pass,
                  [&] { table.set_read_callback(table.user, nullptr, nullptr); });
    }
    if (table.close != nullptr) {
        callTable(DeviceLife::Stretch::Pass, [&] { table.close(table.user); });
    }
}

void SerialIOAdapter::writeBytes(const std::uint8_t* data, std::size_t length) {
    const auto write = table.write_all != nullptr ? table.write_all : table.write;
    if (write != nullptr) {
        // Every send comes from a call of the device (the connect's handshake
        // included), so a teardown asked for in the write waits for its end.
        PELIX_CHECK(builtIn || !life || life->InsideStretch());
        callTable(DeviceLife::Stretch::Write, [&] { write(table.user, data, length); });
    }
}

bool SerialIOAdapter::writesToPort() const {
    const auto write = table.write_all != nullptr ? table.write_all : table.write;
    return write == &pelix_c_sdk::serial::posix_write && table.user != nullptr;
}

bool SerialIOAdapter::writeAll(const std::uint8_t* data, std::size_t length,
                               std::chrono::steady_clock::time_point deadline) {
    if (writesToPort()) {
        return pelix_c_sdk::serial::posix_write_until(table.user, data, length, deadline);
    }
    writeBytes(data, length);
    return true;
}

void SerialIOAdapter::interruptWrites() noexcept {
    if (writesToPort()) {
        pelix_c_sdk::serial::posix_interrupt_writes(table.user);
    }
}

void SerialIOAdapter::setReadCallback(ReadCallback callback) {
    {
        std::lock_guard<std::mutex> lock(adapterMutex);
        readCallback = std::move(callback);
    }
    if (table.set_read_callback != nullptr) {
        callTable(DeviceLife::Stretch::Pass, [&] {
            table.set_read_callback(table.user, &SerialIOAdapter::readTrampoline, this);
        });
    }
}

// Receive thread, called from C code: no exception may leave it.
// The call is a receive pass of the device, whose token the receiver is
// handed: a disconnect or destroy asked for inside it is carried out when the
// pass ends, which may free this adapter (and the device); nothing touches
// either after that. Without a life the bytes go on with no pass.
void SerialIOAdapter::readTrampoline(const std::uint8_t* data, std::size_t length, void* context) {
    auto* self = static_cast<SerialIOAdapter*>(context);
    const auto deliver = [&](const DeviceLife::Pass* pass) {
        try {
            ReadCallback receiver;
            {
                std::lock_guard<std::mutex> lock(self->adapterMutex);
                receiver = self->readCallback;
            }
            if (receiver) {
                receiver(data, length, pass);
            }
        } catch (...) {
            // The bytes are lost; the framer resynchronises on the next delimiter.
        }
    };
    if (!self->life) {
        deliver(nullptr);
        return;
    }
    // Refused only while the device's destructor runs: it stops this stream.
    DeviceLife::InPass(self->life, DeviceLife::Stretch::Receive,
                       [&](const DeviceLife::Pass& pass) { deliver(&pass); });
}

}  // namespace pelix::internal
