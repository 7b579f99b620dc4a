#pragma once

// A C byte-stream table seen as the device core's byte stream.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "device/DeviceLife.hpp"
#include "device/ISerialIO.hpp"
#include "pelix/pelix_types.h"

namespace pelix::internal {

// Keeps a copy of the table and owns the stream behind it: destroying the
// adapter first takes its trampoline back from the stream (set_read_callback
// with NULL), so a table without close never calls into a freed adapter, then
// calls the table's close. Destroyed from inside its own read callback (a
// disconnect or destroy carried out after a receive pass), it closes there:
// the table's contract allows that, and the library starts no thread for it.
//
// Every call of the read trampoline is a receive pass of the device's life,
// and every call of a function of an application's table (anything but the
// built-in port) a pass too, so a disconnect or destroy asked for there is
// carried out once the library call around it has returned. A table's write
// always runs inside such a call (the write pass is never a thread's
// outermost stretch, whose end could tear down under the send lock).
//
// Threads: writeBytes runs on the sending thread without a lock of its own
// (the device serialises its sends); the read trampoline runs on the
// stream's receive thread. adapterMutex guards readCallback only and is
// never held while the stream's set_read_callback or the receiver runs.
class SerialIOAdapter final : public ISerialIO {
  public:
    explicit SerialIOAdapter(const pelix_serial_io& table);
    ~SerialIOAdapter() override;
    SerialIOAdapter(const SerialIOAdapter&) = delete;
    SerialIOAdapter& operator=(const SerialIOAdapter&) = delete;

    // write_all when the table has it, else write, else nothing.
    void writeBytes(const std::uint8_t* data, std::size_t length) override;
    // The built-in port tells whether its write went out whole and gives up
    // at the deadline; any other table's write counts as whole.
    bool writeAll(const std::uint8_t* data, std::size_t length,
                  std::chrono::steady_clock::time_point deadline) override;
    // The built-in port's writes give up at once from now on; an
    // application's table cannot be interrupted, and a teardown waits for
    // its write.
    void interruptWrites() noexcept override;
    // Replaces the receiver (empty drops what arrives) and registers the
    // trampoline with the stream again, on every call.
    void setReadCallback(ReadCallback callback) override;
    // The life whose passes the table's calls are; before the hand-over
    // only. Without one the calls are no passes.
    void setLife(std::shared_ptr<DeviceLife> device) { life = std::move(device); }
    // Before the hand-over only, when the connect fails there: the stream
    // stays the caller's, so destroying the adapter neither clears its read
    // callback nor closes it.
    void Disown() noexcept { owned = false; }

  private:
    static void readTrampoline(const std::uint8_t* data, std::size_t length, void* context);
    // f(), as a pass of the given kind unless the table is the built-in port.
    template <typename F>
    void callTable(DeviceLife::Stretch kind, F&& f) const;
    // Whether the writes go to the built-in port's write (which tells
    // whether a frame went out whole, and can be interrupted).
    bool writesToPort() const;

    pelix_serial_io table;
    bool builtIn;
    bool owned = true;
    std::shared_ptr<DeviceLife> life;
    std::mutex adapterMutex;
    ReadCallback readCallback;
};

}  // namespace pelix::internal
