#pragma once

// From a C device handle to the object behind it. Every C function reads the
// handle once, with internalOf, and does the rest with the object it found
// through the helpers below, which take that object: `internal` holds the
// address of the object's DeviceInternalBase part, so it is cast back to
// exactly that type and then tested by its dynamic type; never reinterpreted.

#include <exception>
#include <utility>

#include "c_api/CoreEvents.hpp"
#include "c_api/DeviceInternal.hpp"
#include "device/BaseOrblineCore.hpp"
#include "device/BasePelixDevice.hpp"
#include "device/GlowmastCore.hpp"
#include "device/OrblineCore.hpp"
#include "pelix/pelix_types.h"

namespace pelix_c_sdk::internal {

// The object behind the handle; null when the handle or its `internal` is null.
// Read atomically: a thread inside a pass of the device may use the handle
// while another destroys it (see emptyHandle). So a function reads it once
// and does all it does with the object it found (and its OwnHandle), which
// that pass keeps: a second read could find the handle emptied halfway
// through the function.
inline DeviceInternalBase* internalOf(const orb_base_t* handle) {
    return handle != nullptr ? static_cast<DeviceInternalBase*>(
                                   __atomic_load_n(&handle->internal, __ATOMIC_ACQUIRE))
                             : nullptr;
}

// The handle's module table, read as internalOf reads its object.
inline const orb_vtable_t* vtableOf(const orb_base_t* handle) {
    return __atomic_load_n(&handle->vtable, __ATOMIC_ACQUIRE);
}

// A destroy's first step: nothing reaches the object through the handle any
// more.
inline void emptyHandle(orb_base_t* handle) {
    __atomic_store_n(&handle->internal, nullptr, __ATOMIC_RELEASE);
    __atomic_store_n(&handle->vtable, nullptr, __ATOMIC_RELEASE);
}

// The object as T (a model class, a core or a device base) by its dynamic
// type; null for a null object or one that is no T.
template <typename T>
T* objectAs(DeviceInternalBase* object) {
    return dynamic_cast<T*>(object);
}

// The model test: f(OrblineInternal&) or f(GlowmastInternal&), the first
// cast that succeeds deciding, and its result; `neither` when the object is
// of neither model.
template <typename R, typename F>
R withModel(DeviceInternalBase& object, R neither, F&& f) {
    if (OrblineInternal* orbline = objectAs<OrblineInternal>(&object)) {
        return f(*orbline);
    }
    if (GlowmastInternal* glowmast = objectAs<GlowmastInternal>(&object)) {
        return f(*glowmast);
    }
    return neither;
}

// The device-base test; null when the object has no device base.
inline pelix::internal::BasePelixDevice* deviceBaseOf(DeviceInternalBase* object) {
    return objectAs<pelix::internal::BasePelixDevice>(object);
}

// The core test: the object's OrblineCore, else its GlowmastCore, else null.
inline pelix::internal::BaseOrblineCore* coreOf(DeviceInternalBase* object) {
    if (pelix::internal::OrblineCore* core = objectAs<pelix::internal::OrblineCore>(object)) {
        return core;
    }
    return objectAs<pelix::internal::GlowmastCore>(object);
}

// f() as a call of the object the handle was found to hold, for a C function
// that may reach the application's table: a disconnect or destroy asked for
// from there is carried out when the call ends, and the object lives until
// then. A refused call runs nothing (see DeviceLife::Call): 2 once the device
// is destroyed, 7 inside the device's own table's write.
template <typename F>
pelix_error enterCall(const DeviceInternalBase& object, F&& f) {
    return pelix::internal::DeviceLife::Call(object.Life(), std::forward<F>(f));
}

// Inside a call of the object, for a function that sends only to a device
// that counts as connected: 0 when it does; else 2 once it is destroyed (a
// destroy that began during the call also ended the connection), else 3.
inline pelix_error connectionOf(const DeviceInternalBase& object) {
    if (object.IsConnected()) {
        return PELIX_OK;
    }
    return object.Life()->Retired() ? PELIX_ERR_INVALID_HANDLE : PELIX_ERR_NOT_CONNECTED;
}

// Runs f and answers its pelix_error; any exception becomes 6 (Internal
// error), so none leaves a C function.
template <typename F>
pelix_error guarded(F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        return PELIX_ERR_INTERNAL;
    }
}

}  // namespace pelix_c_sdk::internal
