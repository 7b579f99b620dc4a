// Connecting a handle over a byte stream, disconnecting, and the connection
// and status queries.

#include <memory>

#include "c_api/Handles.hpp"
#include "c_api/SerialIOAdapter.hpp"
#include "pelix/pelix.h"

namespace pelix_c_sdk::internal {
namespace {

using VTableSerialIO = pelix::internal::SerialIOAdapter;

}  // namespace
}  // namespace pelix_c_sdk::internal

using namespace pelix_c_sdk::internal;

extern "C" {

PELIX_API pelix_error pelix_ConnectIO_internal(orb_base_t* handle, const pelix_serial_io* io) {
    if (internalOf(handle) == nullptr || io == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    return guarded([&] {
        return withModel(handle, PELIX_ERR_INVALID_ARGUMENT, [&](auto& model) {
            // Made before the hand-over: when this fails the table is still
            // the caller's.
            auto adapter = std::make_unique<VTableSerialIO>(*io);
            return model.ConnectWithAdapter(std::move(adapter)) ? PELIX_OK : PELIX_ERR_IO;
        });
    });
}

PELIX_API pelix_error pelix_Disconnect(orb_base_t* handle) {
    DeviceInternalBase* object = internalOf(handle);
    if (object == nullptr) {
        return PELIX_ERR_INVALID_HANDLE;
    }
    return guarded([&] {
        object->Disconnect();
        object->NotifyConnectionState(false);
        return PELIX_OK;
    });
}

PELIX_API bool pelix_IsConnected(const orb_base_t* handle) {
    const DeviceInternalBase* object = internalOf(handle);
    return object != nullptr && object->IsConnected();
}

PELIX_API pelix_connection_status pelix_GetCurrentStatus(const orb_base_t* handle) {
    pelix_connection_status status{false, false};
    if (const DeviceInternalBase* object = internalOf(handle)) {
        try {
            object->GetConnectionStatus(&status.connected, &status.enabled);
        } catch (...) {
            status = pelix_connection_status{false, false};
        }
    }
    return status;
}

PELIX_API pelix_status pelix_GetDeviceHealth(const orb_base_t* handle) {
    pelix_status health = PELIX_STATUS_NONE;
    if (const DeviceInternalBase* object = internalOf(handle)) {
        object->GetDeviceHealth(&health);
    }
    return health;
}

PELIX_API void pelix_SetConnectionStateCallback(orb_base_t* handle,
                                                pelix_connection_state_callback callback,
                                                void* user) {
    if (DeviceInternalBase* object = internalOf(handle)) {
        object->SetConnectionStateCallback(callback, user);
    }
}

PELIX_API void pelix_SetAutoPollEvents(orb_base_t* handle, bool enable) {
    if (pelix::internal::BaseOrblineCore* core = coreOf(handle)) {
        try {
            core->SetAutoPollEvents(enable);
        } catch (...) {
            // No thread could be started; polling stays off.
        }
    }
}

}  // extern "C"
