#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "device/DeviceLife.hpp"

namespace pelix::internal {

// A byte stream to one device. The device core owns the stream it is given;
// destroying the stream closes it. Off the receive thread the destructor
// must not return while a call of the read callback is still running; from
// inside that call (a teardown carried out on the receive thread) it must
// return without waiting for it.
class ISerialIO {
  public:
    // The bytes, and the receive pass they arrive in: null for a stream
    // that makes none (one without a device life), whose receive path then
    // runs no application code.
    using ReadCallback =
        std::function<void(const std::uint8_t*, std::size_t, const DeviceLife::Pass*)>;

    virtual ~ISerialIO() {}

    // Called on the sending thread, never concurrently for one stream (the
    // device core serialises its sends).
    virtual void writeBytes(const std::uint8_t* data, std::size_t length) = 0;

    // writeBytes that answers whether every byte went out, for a stream that
    // can tell; it may give up waiting for room at the deadline. A stream
    // that cannot tell writes and answers true.
    virtual bool writeAll(const std::uint8_t* data, std::size_t length,
                          std::chrono::steady_clock::time_point /*deadline*/) {
        writeBytes(data, length);
        return true;
    }

    // Makes the write under way give up waiting for room, and every later
    // write fail at once: the stream is about to be torn down. Any thread,
    // also while a write runs; must not block. A stream whose writes cannot
    // be interrupted does nothing.
    virtual void interruptWrites() noexcept {}

    // From now on received bytes go to this callable, on whichever thread the
    // stream reads on; an empty callable stops delivery. A delivery already
    // under way may still finish after this returns.
    virtual void setReadCallback(ReadCallback callback) = 0;
};

}  // namespace pelix::internal
