/*
 * Reads a module's queued records from the device that GetModuleBasePtr returns, finding the queue
 * by a hash of the module name. Name-to-callback registrations are kept under their own mutex.
 * PollModules snapshots the callable registrations, then pops one record per module and hands it
 * to that module's callback outside the lock. InvokeModuleCallback looks up one callback and calls
 * it directly.
 */
#include "device/BaseModuleDevice.hpp"

#include <utility>

#include "foundation/IDCreator.hpp"
#include "pelix/pelix_types.h"

namespace pelix::internal {

BaseModuleDevice::BaseModuleDevice() = default;

BaseModuleDevice::~BaseModuleDevice() = default;

int BaseModuleDevice::GetLatestModuleData(std::string_view name, std::vector<std::uint8_t>& out) {
    if (name.empty()) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    const std::uint16_t moduleId = IDCreator::createId(name);
    BasePelixDevice* device = GetModuleBasePtr();
    if (device == nullptr) {
        return PELIX_ERR_INVALID_HANDLE;
    }
    std::vector<std::uint8_t> record;
    if (!device->PopModuleRecordByHash(moduleId, record)) {
        return PELIX_ERR_TIMEOUT;
    }
    out = std::move(record);
    return PELIX_OK;
}

void BaseModuleDevice::RegisterModule(std::string_view name, ModuleDataCallback callback) {
    // An empty callback is stored as well; PollModules and InvokeModuleCallback skip it.
    auto owned = std::make_shared<ModuleDataCallback>(std::move(callback));
    std::lock_guard<std::mutex> lock(callbacksMutex);
    registeredModuleCallbacks[std::string(name)] = std::move(owned);
}

void BaseModuleDevice::SetModulePollingEnabled(bool enabled) {
    modulePollingEnabled = enabled;
}

void BaseModuleDevice::PollModules() {
    if (!modulePollingEnabled) {
        return;
    }
    std::vector<std::pair<std::string, CallbackPtr>> snapshot;
    {
        std::lock_guard<std::mutex> lock(callbacksMutex);
        snapshot.reserve(registeredModuleCallbacks.size());
        for (const auto& [name, callback] : registeredModuleCallbacks) {
            // An empty callable would throw only after its record was taken.
            if (callback && *callback) {
                snapshot.emplace_back(name, callback);
            }
        }
    }
    // The snapshot is walked outside the lock, so a callback may call RegisterModule without
    // deadlock. Records are popped only for modules with a callable callback; other queues stay
    // untouched.
    for (const auto& [name, callback] : snapshot) {
        std::vector<std::uint8_t> data;
        if (GetLatestModuleData(name, data) == PELIX_OK) {
            (*callback)(data);
        }
    }
}

void BaseModuleDevice::InvokeModuleCallback(std::string_view name,
                                            const std::vector<std::uint8_t>& data) {
    const CallbackPtr callback = findCallback(name);
    if (callback && *callback) {
        (*callback)(data);
    }
}

BaseModuleDevice::CallbackPtr BaseModuleDevice::findCallback(std::string_view name) const {
    std::lock_guard<std::mutex> lock(callbacksMutex);
    const auto it = registeredModuleCallbacks.find(std::string(name));
    // Returns a copy of the shared pointer, so the callback stays alive while InvokeModuleCallback
    // runs it, even if a concurrent re-registration replaces it.
    return it != registeredModuleCallbacks.end() ? it->second : nullptr;
}

}  // namespace pelix::internal
