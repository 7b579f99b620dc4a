// Per-module data queues and callbacks of the C++ device classes, fed by one
// C module callback per registered name, and the module data dispatcher.

#include <deque>
#include <exception>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "foundation/Logger.hpp"
#include "pelix/device.hpp"
#include "pelix/pelix.h"

namespace pelix::modules {

ModuleDataDispatcher::ModuleDataDispatcher(device::BaseOrblineVariant& owner, orb_base_t* handle)
    : owner(owner), handle(handle) {}

ModuleDataDispatcher::~ModuleDataDispatcher() {
    Stop();
    std::lock_guard<std::mutex> lock(dispatchMutex);
    subscribers.clear();
    pendingData.clear();
}

// No worker is ever started (see the class), so the join never runs.
void ModuleDataDispatcher::Stop() noexcept {
    running.store(false);
    if (worker.joinable()) {
        worker.join();
    }
}

}  // namespace pelix::modules

namespace pelix::device {
namespace {

constexpr const char* kTag = "BaseOrblineVariant";

}  // namespace

void BaseOrblineVariant::RegisterModule(std::string_view name, ModuleCallback callback) {
    EnsureModuleRegistered(name);
    if (callback) {
        {
            std::lock_guard<std::mutex> lock(moduleMutex);
            moduleCallbacks[std::string(name)].swap(callback);
        }
        // The replaced function (the application's) goes outside the lock.
    }
}

pelix_error BaseOrblineVariant::GetLatestModuleData(std::string_view name,
                                                    std::vector<std::uint8_t>& out) {
    if (name.empty()) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    if (cBasePtr == nullptr) {
        return PELIX_ERR_INVALID_HANDLE;
    }
    EnsureModuleRegistered(name);
    return PopModuleData(name, out) ? PELIX_OK : PELIX_ERR_TIMEOUT;
}

bool BaseOrblineVariant::PopModuleData(std::string_view name, std::vector<std::uint8_t>& out) {
    std::lock_guard<std::mutex> lock(moduleMutex);
    const auto found = moduleQueues.find(std::string(name));
    if (found == moduleQueues.end() || found->second.empty()) {
        return false;
    }
    out = std::move(found->second.front());
    found->second.pop_front();
    if (found->second.empty()) {
        moduleQueues.erase(found);
    }
    droppingModules.erase(std::string(name));  // a later drop is a new episode
    return true;
}

void BaseOrblineVariant::SetModulePollingEnabled(bool enabled) {
    if (cBasePtr != nullptr) {
        pelix_SetModulePollingEnabled(cBasePtr, enabled);
    }
}

void BaseOrblineVariant::PollModules() {
    orb_base_t* const handle = cBasePtr;
    if (handle == nullptr) {
        return;
    }
    // A disconnect forgot the registrations; callbacks are meant to outlive it.
    std::vector<std::string> withCallback;
    {
        std::lock_guard<std::mutex> lock(moduleMutex);
        withCallback.reserve(moduleCallbacks.size());
        for (const auto& entry : moduleCallbacks) {
            withCallback.push_back(entry.first);
        }
    }
    for (const std::string& name : withCallback) {
        EnsureModuleRegistered(name);
    }
    // A callback may destroy this object: nothing of it is touched after.
    pelix_PollModules(handle);
}

void BaseOrblineVariant::EnsureModuleRegistered(std::string_view name) {
    orb_base_t* const handle = cBasePtr;
    if (handle == nullptr || name.empty()) {
        return;
    }
    const std::string key(name);
    std::lock_guard<std::mutex> registration(registrationMutex);
    {
        std::lock_guard<std::mutex> lock(moduleMutex);
        if (registeredModules.count(key) != 0) {
            return;
        }
    }
    if (pelix_RegisterModule(handle, key.c_str(), &BaseOrblineVariant::HandleModuleData, this) ==
        PELIX_OK) {
        std::lock_guard<std::mutex> lock(moduleMutex);
        registeredModules.insert(key);
    }
}

// The polling thread, inside pelix_PollModules; no library lock is held
// while the application's callback runs.
void BaseOrblineVariant::HandleModuleData(const char* moduleId, const std::uint8_t* data,
                                          std::size_t length, void* user) {
    if (user == nullptr || moduleId == nullptr || data == nullptr || length == 0) {
        return;
    }
    auto* self = static_cast<BaseOrblineVariant*>(user);
    const std::string name(moduleId);
    std::vector<std::uint8_t> payload(data, data + length);
    ModuleCallback callback;
    bool firstDrop = false;
    {
        std::lock_guard<std::mutex> lock(self->moduleMutex);
        std::deque<std::vector<std::uint8_t>>& queue = self->moduleQueues[name];
        queue.push_back(payload);
        if (queue.size() > kModuleQueueLimit) {
            queue.pop_front();
            // One line per episode, not per payload: an application that only
            // uses callbacks never reads the queue.
            firstDrop = self->droppingModules.insert(name).second;
        }
        const auto found = self->moduleCallbacks.find(name);
        if (found != self->moduleCallbacks.end()) {
            callback = found->second;
        }
    }
    if (firstDrop) {
        internal::ConsoleLogger::getInstance().logWarning(
            kTag, "Module %s: queue full (%zu payloads), dropping the oldest until it is read",
            name.c_str(), kModuleQueueLimit);
    }
    if (!callback) {
        return;
    }
    // The callback may destroy the object: it is not touched after.
    try {
        callback(payload);
    } catch (const std::exception& e) {
        internal::ConsoleLogger::getInstance().logWarning(kTag, "Module %s callback threw: %s",
                                                          name.c_str(), e.what());
    } catch (...) {
        internal::ConsoleLogger::getInstance().logWarning(kTag, "Module %s callback threw",
                                                          name.c_str());
    }
}

// A teardown step (the destructor's, a disconnect's): it allocates nothing.
// The containers are swapped out under the lock (a swap, unlike a copy, takes
// no memory), emptied outside it, and every name taken out is unregistered.
void BaseOrblineVariant::ClearModuleCache() noexcept {
    std::lock_guard<std::mutex> registration(registrationMutex);
    std::unordered_set<std::string> names;
    std::unordered_map<std::string, std::deque<std::vector<std::uint8_t>>> queues;
    std::unordered_set<std::string> dropping;
    {
        std::lock_guard<std::mutex> lock(moduleMutex);
        names.swap(registeredModules);
        queues.swap(moduleQueues);
        dropping.swap(droppingModules);
    }
    if (orb_base_t* const handle = cBasePtr) {
        for (const std::string& name : names) {
            pelix_UnregisterModule(handle, name.c_str());
        }
    }
}

modules::ModuleDataDispatcher& BaseOrblineVariant::GetModuleDispatcher() {
    std::lock_guard<std::mutex> lock(moduleMutex);
    if (!moduleDispatcher) {
        moduleDispatcher = std::make_unique<modules::ModuleDataDispatcher>(*this, cBasePtr);
    }
    return *moduleDispatcher;
}

}  // namespace pelix::device
