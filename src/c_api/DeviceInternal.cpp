/*
 * Holds the non-inline parts of the C handle objects: a test-only hook for checked builds,
 * explicit instantiations of the two model templates, and ModuleState. ModuleState keeps a
 * mutex-guarded list of module callbacks keyed by name. Its Deliver works from a copy of that
 * list. For each entry it pops that module's queued records one at a time inside a pass, and
 * re-checks the entry at every step.
 */
#include "c_api/DeviceInternal.hpp"

#include <algorithm>
#include <vector>

#include "foundation/IDCreator.hpp"

namespace pelix_c_sdk::internal {

#if PELIX_CHECKED_BUILD
namespace {
// It is atomic because a test thread may store the hook while the receive or polling thread loads
// it. The release store pairs with the acquire load.
std::atomic<void (*)()> callbackWindowHook{nullptr};
}  // namespace

void SetCallbackWindowHookForTesting(void (*hook)()) {
    callbackWindowHook.store(hook, std::memory_order_release);
}

void widenCallbackWindowForTesting() {
    if (void (*hook)() = callbackWindowHook.load(std::memory_order_acquire)) {
        hook();
    }
}
#endif

// These explicit instantiation definitions match the extern declarations in the header, so other
// translation units do not instantiate the templates.
template class OrblineInternalBase<pelix::internal::OrblineCore>;
template class OrblineInternalBase<pelix::internal::GlowmastCore>;

// The search is linear by name. Registering "A", then "B", then "A" again leaves the order A, B,
// with A's new callback and user pointer.
bool ModuleState::Register(const char* moduleId, pelix_module_data_callback callback, void* user) {
    std::lock_guard<std::mutex> lock(entriesMutex);
    for (ModuleCallbackEntry& entry : entries) {
        if (entry.moduleName == moduleId) {
            entry.callback = callback;
            entry.userData = user;
            return true;
        }
    }
    entries.push_back(ModuleCallbackEntry{moduleId, callback, user});
    return true;
}

// Register keeps at most one entry per name, so this removes zero or one entry. An unknown name
// answers false.
bool ModuleState::Unregister(const char* moduleId) {
    std::lock_guard<std::mutex> lock(entriesMutex);
    const auto removed = std::remove_if(
        entries.begin(), entries.end(),
        [&](const ModuleCallbackEntry& entry) { return entry.moduleName == moduleId; });
    const bool any = removed != entries.end();
    entries.erase(removed, entries.end());
    return any;
}

void ModuleState::Clear() {
    std::lock_guard<std::mutex> lock(entriesMutex);
    entries.clear();
}

// All three fields must match. An entry replaced with a different callback or user pointer counts
// as gone, but re-registering identical values counts as still registered.
bool ModuleState::isRegistered(const ModuleCallbackEntry& entry) const {
    std::lock_guard<std::mutex> lock(entriesMutex);
    return std::any_of(entries.begin(), entries.end(), [&](const ModuleCallbackEntry& current) {
        return current.moduleName == entry.moduleName && current.callback == entry.callback &&
               current.userData == entry.userData;
    });
}

void ModuleState::Deliver(pelix::internal::BasePelixDevice& device,
                          const pelix::internal::DeviceLife::Pass& pass) const {
    // The copy lets callbacks run without entriesMutex held, so a callback that calls Register or
    // Unregister neither relocks the mutex nor invalidates this loop.
    std::vector<ModuleCallbackEntry> snapshot;
    {
        std::lock_guard<std::mutex> lock(entriesMutex);
        snapshot = entries;
    }
    for (const ModuleCallbackEntry& entry : snapshot) {
        if (entry.callback == nullptr) {
            continue;
        }
        const std::uint16_t moduleId = pelix::internal::IDCreator::createId(entry.moduleName);
        // Only what is queued now, so a device that keeps sending cannot keep
        // the poll going.
        for (std::size_t due = device.ModuleRecordCountByHash(moduleId); due > 0; --due) {
            // Once the entry has changed or gone, the rest stay queued, in
            // order, for whatever is registered at the next poll; nothing
            // more once the device is destroyed.
            enum class Next { Deliver, Skip, Stop } next = Next::Stop;
            std::vector<std::uint8_t> record;
            // An empty record is popped but not delivered. Its check answers false, next is Skip,
            // and the loop goes on. With queue [r1, empty, r2] and due 3, r1 and r2 reach the
            // callback.
            const bool ran = pass.Run(
                [&] {
                    if (isRegistered(entry) && device.PopModuleRecordByHash(moduleId, record)) {
                        next = record.empty() ? Next::Skip : Next::Deliver;
                    }
                    if (next == Next::Deliver) {
                        widenCallbackWindowForTesting();
                    }
                    return next == Next::Deliver;
                },
                [&] {
                    entry.callback(entry.moduleName.c_str(), record.data(), record.size(),
                                   entry.userData);
                });
            // next stays Stop when the entry no longer matches or no record could be popped. The
            // remaining records then wait for the next poll.
            if (!ran && next != Next::Skip) {
                break;  // destroyed, the entry changed, or another poll took them
            }
        }
    }
}

template class ModelInternal<pelix::internal::OrblineCore, &kOrblineVtable>;
template class ModelInternal<pelix::internal::GlowmastCore, &kGlowmastVtable>;

}  // namespace pelix_c_sdk::internal
