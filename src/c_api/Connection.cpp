// Connecting a handle over a byte stream, disconnecting, and the connection
// and status queries.

#include <memory>
#include <string>

#include "c_api/Handles.hpp"
#include "c_api/SerialIOAdapter.hpp"
#include "c_api/serial/PosixSerial.hpp"
#include "pelix/pelix.h"

namespace pelix_c_sdk::internal {
namespace {

using pelix::internal::DeviceLife;
using pelix::internal::SerialIOAdapter;

constexpr int kDefaultBaud = 115200;

using pelix_c_sdk::serial::report_line;

const char* modelName(const OrblineInternal&) {
    return "Orbline";
}

const char* modelName(const GlowmastInternal&) {
    return "Glowmast";
}

// The frame of both connects, for the object the handle was found to hold: 7
// inside a pass of any device (a callback cannot wait for a handshake, or for
// the old stream's delivery, that may wait for its own thread), checked
// before the call is entered since that holds for every device; else
// connect(model, life), run as a call of the device once no other connect,
// disconnect or teardown of it runs (2 when it was destroyed meanwhile, which
// only a use of the handle the destroy rules out can see). A connect during
// which a disconnect or destroy was asked for (by its own table, say) answers
// 5, whether the handshake's answer or the cancellation came first: the call
// returns with that teardown done. A callback may destroy the device
// meanwhile: its result is all that is left then.
template <typename Connect>
pelix_error connectInTurn(DeviceInternalBase& object, Connect&& connect) {
    if (DeviceLife::ThreadInsidePass()) {
        return PELIX_ERR_NOT_SUPPORTED;
    }
    const std::shared_ptr<DeviceLife> life = object.Life();
    return guarded([&] {
        return withModel(object, PELIX_ERR_INVALID_ARGUMENT, [&](auto& model) {
            return DeviceLife::Call(life, [&] {
                const DeviceLife::Turn turn(*life);
                if (!turn.Granted()) {
                    return PELIX_ERR_INVALID_HANDLE;
                }
                const pelix_error result = connect(model, life);
                if (result == PELIX_OK && turn.TeardownAsked()) {
                    return PELIX_ERR_IO;
                }
                return result;
            });
        });
    });
}

}  // namespace
}  // namespace pelix_c_sdk::internal

using namespace pelix_c_sdk::internal;

extern "C" {

PELIX_API pelix_error pelix_Connect(orb_base_t* handle, const char* path) {
    return pelix_ConnectWithBaud(handle, path, kDefaultBaud);
}

PELIX_API pelix_error pelix_ConnectWithBaud(orb_base_t* handle, const char* path, int baud) {
    DeviceInternalBase* const object = internalOf(handle);
    if (object == nullptr || path == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    return connectInTurn(*object, [&](auto& model, const std::shared_ptr<DeviceLife>& life) {
        // A reconnect: the stream this handle holds goes first, so that its
        // sends end now and not once the new port is open, and so that a
        // port on the same device does not find it in use.
        model.ReleaseStream();
        // Opened only now that the turn is this connect's: a port opened
        // earlier would read the handshake answer meant for the connect under
        // way and throw it away.
        const pelix_serial_config config{path, baud, 100, 1};
        pelix_serial_io io{};
        const pelix_error opened = pelix_serial_open(&config, &io);
        if (opened != PELIX_OK) {
            report_line(std::string("[SDK] Failed to open serial port ") + path + ": " +
                        Pelix_ErrorString(opened) + "\n");
            return opened;
        }
        // Until the hand-over the port is ours to close.
        bool connected = false;
        try {
            auto adapter = std::make_unique<SerialIOAdapter>(io);
            adapter->setLife(life);
            connected = model.ConnectWithAdapter(std::move(adapter));
        } catch (...) {
            pelix_serial_io_close(&io);
            return PELIX_ERR_INTERNAL;
        }
        if (connected) {
            return PELIX_OK;
        }
        report_line(std::string("[SDK] Connection failure in ") + modelName(model) + " logic.\n");
        return PELIX_ERR_IO;
    });
}

PELIX_API pelix_error pelix_ConnectIO_internal(orb_base_t* handle, const pelix_serial_io* io) {
    DeviceInternalBase* const object = internalOf(handle);
    if (object == nullptr || io == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    return connectInTurn(*object, [&](auto& model, const std::shared_ptr<DeviceLife>& life) {
        // Until the hand-over a failure (6) leaves the table the caller's.
        auto adapter = std::make_unique<SerialIOAdapter>(*io);
        adapter->setLife(life);
        return model.ConnectWithAdapter(std::move(adapter)) ? PELIX_OK : PELIX_ERR_IO;
    });
}

// Not a call: the life's disconnect ends the requests and sends under way
// first, and is asked for also where a call is refused (inside the device's
// table's write); it enters a call itself where it tears down.
PELIX_API pelix_error pelix_Disconnect(orb_base_t* handle) {
    DeviceInternalBase* const object = internalOf(handle);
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
    if (pelix::internal::BaseOrblineCore* core = coreOf(internalOf(handle))) {
        try {
            core->SetAutoPollEvents(enable);
        } catch (...) {
            // No thread could be started; polling stays off.
        }
    }
}

}  // extern "C"
