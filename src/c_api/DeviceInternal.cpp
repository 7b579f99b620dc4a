#include "c_api/DeviceInternal.hpp"

#include <algorithm>
#include <vector>

#include "foundation/IDCreator.hpp"

namespace pelix_c_sdk::internal {
namespace {

// The objects whose passes run on this thread, innermost last.
thread_local std::vector<const DeviceInternalBase*> t_passes;

// Marks a stretch as a pass on this thread without counting it: for the
// notifications that a thread holding `busy` sends, whose object cannot go
// before that thread lets it.
class Marker {
  public:
    explicit Marker(const DeviceInternalBase& object) { t_passes.push_back(&object); }
    ~Marker() { t_passes.pop_back(); }
    Marker(const Marker&) = delete;
    Marker& operator=(const Marker&) = delete;
};

// The one place where an object finally goes: disconnected already, and no
// pass of it runs on any thread.
void tearDown(DeviceInternalBase& object) {
    delete &object;
}

// The work of pelix_Disconnect, on the thread holding `busy`.
void disconnectAndNotify(DeviceInternalBase& object) {
    try {
        object.Disconnect();
    } catch (...) {
        // Reported as done: the stream is gone or the destructor drops it.
    }
    // A destroy asked for by the notification waits for it to return.
    Marker marker(object);
    object.NotifyConnectionState(false);
}

// With `lock` held and `busy` set by this thread, which runs `own` passes of
// the object: carries out what was asked from inside passes, then clears
// `busy`. A disconnect already done by this thread's operation is not
// repeated. False when the object has been freed (the lock is then released).
bool carryOut(DeviceInternalBase& object, std::unique_lock<std::mutex>& lock, int own,
              bool disconnected) {
    Lifecycle& life = object.lifecycle;
    for (;;) {
        if (life.destroyAsked) {
            lock.unlock();
            // Stops the receive passes; a stream closed from its own read
            // callback lets it return first.
            try {
                object.Disconnect();
            } catch (...) {
                // The destructor disconnects again.
            }
            lock.lock();
            life.changed.wait(lock, [&] { return life.passes == own; });
            lock.unlock();
            tearDown(object);
            return false;
        }
        if (life.disconnectAsked) {
            life.disconnectAsked = false;
            if (!disconnected) {
                disconnected = true;
                lock.unlock();
                disconnectAndNotify(object);
                lock.lock();
                continue;
            }
        }
        life.busy = false;
        life.changed.notify_all();
        return true;
    }
}

void beginOperation(Lifecycle& life, std::unique_lock<std::mutex>& lock) {
    life.changed.wait(lock, [&] { return !life.busy; });
    life.busy = true;
}

}  // namespace

PassScope::PassScope(DeviceInternalBase* object) : object(object) {
    if (object == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(object->lifecycle.mutex);
        ++object->lifecycle.passes;
    }
    t_passes.push_back(object);
}

PassScope::~PassScope() {
    if (object == nullptr) {
        return;
    }
    t_passes.pop_back();
    const bool outermost = std::find(t_passes.begin(), t_passes.end(), object) == t_passes.end();
    Lifecycle& life = object->lifecycle;
    std::unique_lock<std::mutex> lock(life.mutex);
    if (outermost && !life.busy && (life.destroyAsked || life.disconnectAsked)) {
        life.busy = true;
        if (!carryOut(*object, lock, 1, false)) {
            return;
        }
    }
    --life.passes;
    // Notified under the mutex: a destroyer woken by it frees the object only
    // after this thread has let the mutex go.
    life.changed.notify_all();
}

bool insidePass(const DeviceInternalBase& object) {
    return std::find(t_passes.begin(), t_passes.end(), &object) != t_passes.end();
}

// A disconnect asked for before the connect is done first, here (safe from
// this thread: the stream's close waits for a receive pass under way), so
// that it never tears down the new connection.
ConnectScope::ConnectScope(DeviceInternalBase& object) : object(object) {
    Lifecycle& life = object.lifecycle;
    std::unique_lock<std::mutex> lock(life.mutex);
    beginOperation(life, lock);
    if (life.disconnectAsked) {
        life.disconnectAsked = false;
        lock.unlock();
        disconnectAndNotify(object);
    }
}

ConnectScope::~ConnectScope() {
    std::unique_lock<std::mutex> lock(object.lifecycle.mutex);
    carryOut(object, lock, 0, false);
}

void disconnectDevice(DeviceInternalBase& object) {
    Lifecycle& life = object.lifecycle;
    std::unique_lock<std::mutex> lock(life.mutex);
    if (insidePass(object)) {
        life.disconnectAsked = true;
        return;
    }
    beginOperation(life, lock);
    lock.unlock();
    disconnectAndNotify(object);
    lock.lock();
    carryOut(object, lock, 0, true);
}

void destroyDevice(DeviceInternalBase& object) {
    Lifecycle& life = object.lifecycle;
    life.retired = true;
    try {
        object.DropModuleCallbacks();
    } catch (...) {
        // The entries go with the object.
    }
    std::unique_lock<std::mutex> lock(life.mutex);
    if (insidePass(object)) {
        life.destroyAsked = true;
        return;
    }
    // Asked only once `busy` is this thread's, so that no pass ending
    // meanwhile frees the object under this wait.
    beginOperation(life, lock);
    life.destroyAsked = true;
    carryOut(object, lock, 0, false);
}

template class OrblineInternalBase<pelix::internal::OrblineCore>;
template class OrblineInternalBase<pelix::internal::GlowmastCore>;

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

bool ModuleState::isRegistered(const ModuleCallbackEntry& entry) const {
    std::lock_guard<std::mutex> lock(entriesMutex);
    return std::any_of(entries.begin(), entries.end(), [&](const ModuleCallbackEntry& current) {
        return current.moduleName == entry.moduleName && current.callback == entry.callback &&
               current.userData == entry.userData;
    });
}

void ModuleState::Deliver(pelix::internal::BasePelixDevice& device) const {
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
            // Checked before each record leaves the queue: once the entry has
            // changed or gone, the rest stay queued, in order, for whatever is
            // registered at the next poll.
            if (!isRegistered(entry)) {
                break;
            }
            std::vector<std::uint8_t> record;
            if (!device.PopModuleRecordByHash(moduleId, record)) {
                break;  // another poll took them
            }
            if (!record.empty()) {
                entry.callback(entry.moduleName.c_str(), record.data(), record.size(),
                               entry.userData);
            }
        }
    }
}

OrblineInternal::OrblineInternal(orb_base_t*) : OrblineInternalBase(&kOrblineVtable) {}

OrblineInternal::~OrblineInternal() {
    Disconnect();
}

bool OrblineInternal::RegisterModuleCallback(const char* moduleId,
                                             pelix_module_data_callback callback, void* user) {
    return moduleState.Register(moduleId, callback, user);
}

bool OrblineInternal::UnregisterModuleCallback(const char* moduleId) {
    return moduleState.Unregister(moduleId);
}

void OrblineInternal::SetModulePollingEnabled(bool enabled) {
    modulePolling = enabled;
}

void OrblineInternal::DropModuleCallbacks() {
    moduleState.Clear();
}

void OrblineInternal::PollModules() {
    if (!IsConnected() || !modulePolling) {
        return;
    }
    moduleState.Deliver(*this);
}

GlowmastInternal::GlowmastInternal(orb_base_t*) : OrblineInternalBase(&kGlowmastVtable) {}

GlowmastInternal::~GlowmastInternal() {
    Disconnect();
}

bool GlowmastInternal::RegisterModuleCallback(const char* moduleId,
                                              pelix_module_data_callback callback, void* user) {
    return moduleState.Register(moduleId, callback, user);
}

bool GlowmastInternal::UnregisterModuleCallback(const char* moduleId) {
    return moduleState.Unregister(moduleId);
}

void GlowmastInternal::SetModulePollingEnabled(bool enabled) {
    modulePolling = enabled;
}

void GlowmastInternal::DropModuleCallbacks() {
    moduleState.Clear();
}

void GlowmastInternal::PollModules() {
    if (!IsConnected() || !modulePolling) {
        return;
    }
    moduleState.Deliver(*this);
}

}  // namespace pelix_c_sdk::internal
