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
    if (internalOf(handle) == nullptr || moduleId == nullptr || cb == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    Model* model = objectAs<Model>(handle);
    if (model == nullptr) {
        return PELIX_ERR_NOT_SUPPORTED;
    }
    return guarded([&] {
        return model->RegisterModuleCallback(moduleId, cb, user) ? PELIX_OK : PELIX_ERR_INTERNAL;
    });
}

template <typename Model>
pelix_error unregisterModule(orb_base_t* handle, const char* moduleId) {
    if (internalOf(handle) == nullptr || moduleId == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    Model* model = objectAs<Model>(handle);
    if (model == nullptr) {
        return PELIX_ERR_NOT_SUPPORTED;
    }
    return model->UnregisterModuleCallback(moduleId) ? PELIX_OK : PELIX_ERR_INVALID_ARGUMENT;
}

template <typename Model>
pelix_error getLatestData(orb_base_t* handle, const char* moduleId, void* out,
                          std::size_t outSize) {
    if (internalOf(handle) == nullptr || moduleId == nullptr || out == nullptr || outSize == 0) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    Model* model = objectAs<Model>(handle);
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
    if (internalOf(handle) == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    Model* model = objectAs<Model>(handle);
    if (model == nullptr) {
        return PELIX_ERR_NOT_SUPPORTED;
    }
    model->SetModulePollingEnabled(enabled);
    return PELIX_OK;
}

template <typename Model>
pelix_error pollModules(orb_base_t* handle) {
    if (internalOf(handle) == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    Model* model = objectAs<Model>(handle);
    if (model == nullptr) {
        return PELIX_ERR_NOT_SUPPORTED;
    }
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
    if (internalOf(handle) == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    const auto slot = slotOf(handle, &orb_vtable_t::register_module);
    return slot != nullptr ? slot(handle, moduleId, cb, user) : PELIX_ERR_NOT_SUPPORTED;
}

PELIX_API pelix_error pelix_UnregisterModule(orb_base_t* handle, const char* moduleId) {
    if (internalOf(handle) == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    const auto slot = slotOf(handle, &orb_vtable_t::unregister_module);
    return slot != nullptr ? slot(handle, moduleId) : PELIX_ERR_NOT_SUPPORTED;
}

PELIX_API pelix_error pelix_GetLatestData(orb_base_t* handle, const char* moduleId, void* out,
                                          size_t outSize) {
    if (internalOf(handle) == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    const auto slot = slotOf(handle, &orb_vtable_t::get_latest_data);
    return slot != nullptr ? slot(handle, moduleId, out, outSize) : PELIX_ERR_NOT_SUPPORTED;
}

PELIX_API pelix_error pelix_SetModulePollingEnabled(orb_base_t* handle, bool enabled) {
    if (internalOf(handle) == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    const auto slot = slotOf(handle, &orb_vtable_t::set_module_polling_enabled);
    return slot != nullptr ? slot(handle, enabled) : PELIX_ERR_NOT_SUPPORTED;
}

PELIX_API pelix_error pelix_PollModules(orb_base_t* handle) {
    if (internalOf(handle) == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    const auto slot = slotOf(handle, &orb_vtable_t::poll_modules);
    if (slot == nullptr) {
        return PELIX_ERR_NOT_SUPPORTED;
    }
    // A callback may destroy the handle: the object goes once the poll has
    // returned, and nothing here touches either afterwards.
    const pelix::internal::DeviceLife::Scope pass(internalOf(handle)->Life(),
                                                  pelix::internal::DeviceLife::Stretch::Pass);
    return slot(handle);
}

}  // extern "C"
