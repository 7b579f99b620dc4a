#pragma once

// A C byte-stream table seen as the device core's byte stream.

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "device/ISerialIO.hpp"
#include "pelix/pelix_types.h"

namespace pelix_c_sdk::internal {
class DeviceInternalBase;
}

namespace pelix::internal {

// Keeps a copy of the table and owns the stream behind it: destroying the
// adapter first takes its trampoline back from the stream (set_read_callback
// with NULL), so a table without close never calls into a freed adapter, then
// calls the table's close. Destroyed from inside its own read callback (a
// disconnect or destroy carried out after a receive pass), it closes the
// built-in port there, which allows that, and any other stream on a thread of
// its own, since such a close may wait for the very callback it is called from.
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
    // Replaces the receiver (empty drops what arrives) and registers the
    // trampoline with the stream again, on every call.
    void setReadCallback(ReadCallback callback) override;
    // The device whose receive passes the trampoline's calls are; before the
    // hand-over only. Without one the calls are no passes.
    void setOwner(pelix_c_sdk::internal::DeviceInternalBase* device) { owner = device; }

  private:
    static void readTrampoline(const std::uint8_t* data, std::size_t length, void* context);

    pelix_serial_io table;
    pelix_c_sdk::internal::DeviceInternalBase* owner = nullptr;
    std::mutex adapterMutex;
    ReadCallback readCallback;
};

}  // namespace pelix::internal
