// The core's own connect operations, over the C byte-stream table.

#include <memory>

#include "c_api/SerialIOAdapter.hpp"
#include "device/BaseOrblineCore.hpp"

namespace pelix::internal {

int BaseOrblineCore::Connect(const pelix_serial_io& table) {
    auto adapter = std::make_unique<SerialIOAdapter>(table);
    if (!BasePelixDevice::Connect(adapter.release())) {
        return PELIX_ERR_IO;
    }
    StartEventPolling();
    return PELIX_OK;
}

}  // namespace pelix::internal
