// The core's own connect operations, over a C byte-stream table or the
// built-in serial port: kept with the adapter and the port they use, so that
// the device core needs nothing of the C interface.

#include <memory>
#include <utility>

#include "c_api/SerialIOAdapter.hpp"
#include "device/BaseOrblineCore.hpp"
#include "pelix/pelix.h"

namespace pelix::internal {
namespace {

constexpr int kDefaultBaud = 115200;

// The device owns the adapter from here, whatever the outcome.
int connectAdapter(BaseOrblineCore& core, std::unique_ptr<SerialIOAdapter> adapter) {
    if (!core.BasePelixDevice::Connect(adapter.release())) {
        return PELIX_ERR_IO;
    }
    core.StartEventPolling();
    return PELIX_OK;
}

}  // namespace

int BaseOrblineCore::Connect(const pelix_serial_io& table) {
    return connectAdapter(*this, std::make_unique<SerialIOAdapter>(table));
}

int BaseOrblineCore::Connect(const std::string& path, std::optional<int> baud) {
    ReleaseStream();
    const pelix_serial_config config{path.c_str(), baud.value_or(kDefaultBaud), 100, 1};
    pelix_serial_io io{};
    const pelix_error opened = pelix_serial_open(&config, &io);
    if (opened != PELIX_OK) {
        return opened;
    }
    std::unique_ptr<SerialIOAdapter> adapter;
    try {
        adapter = std::make_unique<SerialIOAdapter>(io);
    } catch (...) {
        pelix_serial_io_close(&io);  // not handed over yet
        throw;
    }
    // A failed handshake has closed the port through the adapter already.
    return connectAdapter(*this, std::move(adapter));
}

}  // namespace pelix::internal
