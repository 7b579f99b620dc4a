// Sensor-module functions: the exported functions call the handle's module
// table, whose entries work on their own model's object only.

#include <cstring>
#include <string_view>
#include <vector>

#include "c_api/Handles.hpp"
#include "pelix/pelix.h"

namespace pelix_c_sdk::internal {
namespace {

template <typename Model>
pelix_error registerModule(orb_base_t* handle, const char* moduleId, pelix_module_data_callback cb,
                           void* user) {
    DeviceInternalBase* const object = internalOf(handle);
    if (object == nullptr || moduleId == nullptr || cb == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    Model* model = dynamic_cast<Model*>(object);
    if (model == nullptr) {
        return PELIX_ERR_NOT_SUPPORTED;
    }
    return guarded([&] {
        return model->RegisterModuleCallback(moduleId, cb, user) ? PELIX_OK : PELIX_ERR_INTERNAL;
    });
}

template <typename Model>
pelix_error unregisterModule(orb_base_t* handle, const char* moduleId) {
    DeviceInternalBase* const object = internalOf(handle);
    if (object == nullptr || moduleId == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    Model* model = dynamic_cast<Model*>(object);
    if (model == nullptr) {
        return PELIX_ERR_NOT_SUPPORTED;
    }
    return model->UnregisterModuleCallback(moduleId) ? PELIX_OK : PELIX_ERR_INVALID_ARGUMENT;
}

template <typename Model>
pelix_error getLatestData(orb_base_t* handle, const char* moduleId, void* out,
                          std::size_t outSize) {
    DeviceInternalBase* const object = internalOf(handle);
    if (object == nullptr || moduleId == nullptr || out == nullptr || outSize == 0) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    Model* model = dynamic_cast<Model*>(object);
    if (model == nullptr) {
        return PELIX_ERR_NOT_SUPPORTED;
    }
    if (!model->IsConnected()) {
        return PELIX_ERR_NOT_CONNECTED;
    }
    return guarded([&] {
        std::vector<std::uint8_t> record;
        pelix::internal::IModuleDevice& modules = *model;
        const int result = modules.GetLatestModuleData(std::string_view(moduleId), record);
        if (result != PELIX_OK) {
            return static_cast<pelix_error>(result);
        }
        if (record.empty()) {
            return PELIX_ERR_TIMEOUT;
        }
        if (record.size() > outSize) {
            return PELIX_ERR_INVALID_ARGUMENT;  // the record is gone
        }
        std::memcpy(out, record.data(), record.size());
        return PELIX_OK;
    });
}

template <typename Model>
pelix_error setModulePollingEnabled(orb_base_t* handle, bool enabled) {
    DeviceInternalBase* const object = internalOf(handle);
    if (object == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    Model* model = dynamic_cast<Model*>(object);
    if (model == nullptr) {
        return PELIX_ERR_NOT_SUPPORTED;
    }
    model->SetModulePollingEnabled(enabled);
    return PELIX_OK;
}

template <typename Model>
pelix_error pollModules(orb_base_t* handle) {
    DeviceInternalBase* const object = internalOf(handle);
    if (object == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    Model* model = dynamic_cast<Model*>(object);
    if (model == nullptr) {
        return PELIX_ERR_NOT_SUPPORTED;
    }
    // The poll is a pass of its own (PollModules): a callback may destroy the
    // handle, and the object goes once that pass has ended; nothing here
    // touches either afterwards.
    return guarded([&] {
        model->PollModules();
        return PELIX_OK;
    });
}

// Each model's table entries: the same functions over its own class.
constexpr auto register_module_impl = &registerModule<OrblineInternal>;
constexpr auto unregister_module_impl = &unregisterModule<OrblineInternal>;
constexpr auto get_latest_data_impl = &getLatestData<OrblineInternal>;
constexpr auto set_module_polling_enabled_impl = &setModulePollingEnabled<OrblineInternal>;
constexpr auto poll_modules_impl = &pollModules<OrblineInternal>;

constexpr auto register_module_glowmast_impl = &registerModule<GlowmastInternal>;
constexpr auto unregister_module_glowmast_impl = &unregisterModule<GlowmastInternal>;
constexpr auto get_latest_data_glowmast_impl = &getLatestData<GlowmastInternal>;
constexpr auto set_module_polling_enabled_glowmast_impl =
    &setModulePollingEnabled<GlowmastInternal>;
constexpr auto poll_modules_glowmast_impl = &pollModules<GlowmastInternal>;

// The handle's table and its slot; null when either is missing.
template <typename Slot>
Slot slotOf(const orb_base_t* handle, Slot orb_vtable_t::*slot) {
    const orb_vtable_t* const table = vtableOf(handle);
    return table != nullptr ? table->*slot : nullptr;
}

// The slot of a non-null handle's table and, read after it, the handle's
// object into *object (null for an empty handle). A destroy on another
// thread empties the object first, so a table found emptied comes with an
// object found gone, answered as the empty handle (1), never as a missing
// slot (7).
template <typename Slot>
Slot slotAndObject(const orb_base_t* handle, Slot orb_vtable_t::*slot,
                   DeviceInternalBase** object) {
    const Slot found = slotOf(handle, slot);
    *object = internalOf(handle);
    return found;
}

// A public module function: 1 for an empty handle, 7 without the slot, else
// the slot's answer for the application's handle.
template <typename Slot, typename... Args>
pelix_error callSlot(orb_base_t* handle, Slot orb_vtable_t::*slot, Args... args) {
    if (handle == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    DeviceInternalBase* object = nullptr;
    const Slot found = slotAndObject(handle, slot, &object);
    if (object == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    return found != nullptr ? found(handle, args...) : PELIX_ERR_NOT_SUPPORTED;
}

}  // namespace

const orb_vtable_t kOrblineVtable = {register_module_impl, unregister_module_impl,
                                     get_latest_data_impl, set_module_polling_enabled_impl,
                                     poll_modules_impl};

const orb_vtable_t kGlowmastVtable = {
    register_module_glowmast_impl, unregister_module_glowmast_impl, get_latest_data_glowmast_impl,
    set_module_polling_enabled_glowmast_impl, poll_modules_glowmast_impl};

}  // namespace pelix_c_sdk::internal

using namespace pelix_c_sdk::internal;

extern "C" {

PELIX_API pelix_error pelix_RegisterModule(orb_base_t* handle, const char* moduleId,
                                           pelix_module_data_callback cb, void* user) {
    return callSlot(handle, &orb_vtable_t::register_module, moduleId, cb, user);
}

PELIX_API pelix_error pelix_UnregisterModule(orb_base_t* handle, const char* moduleId) {
    return callSlot(handle, &orb_vtable_t::unregister_module, moduleId);
}

PELIX_API pelix_error pelix_GetLatestData(orb_base_t* handle, const char* moduleId, void* out,
                                          size_t outSize) {
    return callSlot(handle, &orb_vtable_t::get_latest_data, moduleId, out, outSize);
}

PELIX_API pelix_error pelix_SetModulePollingEnabled(orb_base_t* handle, bool enabled) {
    return callSlot(handle, &orb_vtable_t::set_module_polling_enabled, enabled);
}

PELIX_API pelix_error pelix_PollModules(orb_base_t* handle) {
    if (handle == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    DeviceInternalBase* object = nullptr;
    const auto slot = slotAndObject(handle, &orb_vtable_t::poll_modules, &object);
    if (object == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    if (slot == nullptr) {
        return PELIX_ERR_NOT_SUPPORTED;
    }
    return slot(handle);
}

}  // extern "C"
