// Connecting a handle over a byte stream, disconnecting, and the connection
// and status queries.

#include <cstdio>
#include <memory>
#include <string>

#include "c_api/Handles.hpp"
#include "c_api/SerialIOAdapter.hpp"
#include "pelix/pelix.h"

namespace pelix_c_sdk::internal {
namespace {

using pelix::internal::DeviceLife;
using VTableSerialIO = pelix::internal::SerialIOAdapter;

constexpr int kDefaultBaud = 115200;

// One line on standard error, composed first and written in one call so
// that lines of several threads never mix.
void reportLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

const char* modelName(const OrblineInternal&) {
    return "Orbline";
}

const char* modelName(const GlowmastInternal&) {
    return "Glowmast";
}

}  // namespace
}  // namespace pelix_c_sdk::internal

using namespace pelix_c_sdk::internal;

extern "C" {

PELIX_API pelix_error pelix_Connect(orb_base_t* handle, const char* path) {
    return pelix_ConnectWithBaud(handle, path, kDefaultBaud);
}

PELIX_API pelix_error pelix_ConnectWithBaud(orb_base_t* handle, const char* path, int baud) {
    DeviceInternalBase* object = internalOf(handle);
    if (object == nullptr || path == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    const std::shared_ptr<DeviceLife> life = object->Life();
    // A callback of the device cannot wait for a handshake that its own
    // thread may have to deliver.
    if (life->InsidePass()) {
        return PELIX_ERR_NOT_SUPPORTED;
    }
    return guarded([&] {
        return withModel(handle, PELIX_ERR_INVALID_ARGUMENT, [&](auto& model) {
            bool connected = false;
            {
                const DeviceLife::Scope call(life, DeviceLife::Stretch::Call);
                const DeviceLife::Turn turn(*life);
                if (!call || !turn.Granted()) {
                    return PELIX_ERR_INVALID_HANDLE;  // destroyed meanwhile
                }
                // Opened only now that the turn is this connect's: a port
                // opened earlier would read the handshake answer meant for
                // the connect under way and throw it away.
                const pelix_serial_config config{path, baud, 100, 1};
                pelix_serial_io io{};
                const pelix_error opened = pelix_serial_open(&config, &io);
                if (opened != PELIX_OK) {
                    reportLine(std::string("[SDK] Failed to open serial port ") + path + ": " +
                               Pelix_ErrorString(opened) + "\n");
                    return opened;
                }
                // Until the hand-over the port is ours to close.
                std::unique_ptr<VTableSerialIO> adapter;
                try {
                    adapter = std::make_unique<VTableSerialIO>(io);
                } catch (...) {
                    pelix_serial_io_close(&io);
                    return PELIX_ERR_INTERNAL;
                }
                adapter->setLife(life);
                connected = model.ConnectWithAdapter(std::move(adapter));
                if (!connected) {
                    reportLine(std::string("[SDK] Connection failure in ") + modelName(model) +
                               " logic.\n");
                }
            }
            // The object may be gone: a callback destroyed it meanwhile.
            return connected ? PELIX_OK : PELIX_ERR_IO;
        });
    });
}

PELIX_API pelix_error pelix_ConnectIO_internal(orb_base_t* handle, const pelix_serial_io* io) {
    DeviceInternalBase* object = internalOf(handle);
    if (object == nullptr || io == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    const std::shared_ptr<DeviceLife> life = object->Life();
    if (life->InsidePass()) {
        return PELIX_ERR_NOT_SUPPORTED;
    }
    return guarded([&] {
        return withModel(handle, PELIX_ERR_INVALID_ARGUMENT, [&](auto& model) {
            bool connected = false;
            {
                const DeviceLife::Scope call(life, DeviceLife::Stretch::Call);
                const DeviceLife::Turn turn(*life);
                if (!call || !turn.Granted()) {
                    return PELIX_ERR_INVALID_HANDLE;  // destroyed meanwhile; the table is the
                                                      // caller's
                }
                // Made before the hand-over: when this fails the table is
                // still the caller's.
                auto adapter = std::make_unique<VTableSerialIO>(*io);
                adapter->setLife(life);
                connected = model.ConnectWithAdapter(std::move(adapter));
            }
            return connected ? PELIX_OK : PELIX_ERR_IO;
        });
    });
}

PELIX_API pelix_error pelix_Disconnect(orb_base_t* handle) {
    DeviceInternalBase* object = internalOf(handle);
    if (object == nullptr) {
        return PELIX_ERR_INVALID_HANDLE;
    }
    return guarded([&] {
        const std::shared_ptr<DeviceLife> life = object->Life();
        life->Disconnect();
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
