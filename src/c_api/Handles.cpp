// Device handles: create, destroy, version, and the delivery of received
// events to the C callbacks.

#include "c_api/Handles.hpp"

#include <cstdlib>

#include "device/BaseOrblineCore.hpp"
#include "pelix/pelix.h"

namespace pelix_c_sdk::internal {
namespace {

// The C form of an event for one callback: the text in a block of the C
// allocator (NULL without a text or when memory runs out), freed by the
// caller.
void fill_event_alloc(const InternalEvent& event, pelix_event& out) {
    pelix::internal::fillEventData(event, out);
    out.extra_message = pelix::internal::allocExtraText(event);
}

// Receive thread, with no library lock held: each callback gets its own
// record and its own copy of the text, valid until it returns.
void dispatch_event(const InternalEvent& event, const EventHandlerList& handlers) {
    for (const auto& [callback, user] : handlers) {
        if (callback == nullptr) {
            continue;
        }
        pelix_event record;
        fill_event_alloc(event, record);
        callback(&record, user);
        std::free(const_cast<char*>(record.extra_message));
    }
}

template <typename Model>
pelix_error create(orb_base_t* handle, const orb_vtable_t* table) {
    if (handle == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    return guarded([&] {
        auto object = std::make_unique<Model>(handle);
        object->SetDispatchFunction(DispatchFunction(dispatch_event));
        // The handle's old contents are not looked at: a device it held is lost.
        handle->internal = static_cast<DeviceInternalBase*>(object.release());
        handle->vtable = table;
        return PELIX_OK;
    });
}

template <pelix_error (*Create)(orb_base_t*)>
pelix_error createAlloc(orb_base_t** out) {
    if (out == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    auto* block = static_cast<orb_base_t*>(std::malloc(sizeof(orb_base_t)));
    if (block == nullptr) {
        return PELIX_ERR_INTERNAL;
    }
    block->internal = nullptr;
    block->vtable = nullptr;
    const pelix_error result = Create(block);
    if (result != PELIX_OK) {
        std::free(block);
        return result;
    }
    *out = block;
    return PELIX_OK;
}

// Both models alike, whatever the object. The handle is emptied at once, so
// nothing reaches the object through it any more; the direct-LED objects and
// managers made on it hold the object's life, not the handle, and are
// refused from now on. The object goes once the last of its users is done.
void destroy(orb_base_t* handle) {
    DeviceInternalBase* object = internalOf(handle);
    if (object == nullptr) {
        if (handle != nullptr) {
            // Perhaps emptied by another thread's destroy of the device whose
            // pass this thread is in: this call's own pass then ends with the
            // teardown done as well.
            pelix::internal::DeviceLife::JoinDestroys();
        }
        return;
    }
    const std::shared_ptr<pelix::internal::DeviceLife> life = object->Life();
    try {
        // A module poll under way on another thread stops at its next record.
        object->DropModuleCallbacks();
    } catch (...) {
        // The entries go with the object.
    }
    // Emptied in the step that retires the device: whoever finds the handle
    // empty finds the device destroyed.
    life->Destroy([](void* h) { emptyHandle(static_cast<orb_base_t*>(h)); }, handle);
}

}  // namespace
}  // namespace pelix_c_sdk::internal

using namespace pelix_c_sdk::internal;

extern "C" {

PELIX_API const char* pelix_GetVersion(void) {
    return PELIX_VERSION_TEXT;
}

PELIX_API int pelix_GetVersionMajor(void) {
    return PELIX_VERSION_MAJOR_NUMBER;
}

PELIX_API int pelix_GetVersionMinor(void) {
    return PELIX_VERSION_MINOR_NUMBER;
}

PELIX_API int pelix_GetVersionPatch(void) {
    return PELIX_VERSION_PATCH_NUMBER;
}

PELIX_API pelix_error pelix_CreateOrbline(orb_base_t* handle) {
    return create<OrblineInternal>(handle, &kOrblineVtable);
}

PELIX_API pelix_error pelix_CreateGlowmast(orb_base_t* handle) {
    return create<GlowmastInternal>(handle, &kGlowmastVtable);
}

PELIX_API pelix_error pelix_CreateOrblineAlloc(orb_base_t** out) {
    return createAlloc<pelix_CreateOrbline>(out);
}

PELIX_API pelix_error pelix_CreateGlowmastAlloc(orb_base_t** out) {
    return createAlloc<pelix_CreateGlowmast>(out);
}

PELIX_API void pelix_DestroyOrbline(orb_base_t* handle) {
    destroy(handle);
}

PELIX_API void pelix_DestroyGlowmast(orb_base_t* handle) {
    destroy(handle);
}

PELIX_API void pelix_DestroyOrblineAlloc(orb_base_t* handle) {
    if (handle == nullptr) {
        return;
    }
    pelix_DestroyOrbline(handle);
    std::free(handle);
}

PELIX_API void pelix_DestroyGlowmastAlloc(orb_base_t* handle) {
    if (handle == nullptr) {
        return;
    }
    pelix_DestroyGlowmast(handle);
    std::free(handle);
}

}  // extern "C"
