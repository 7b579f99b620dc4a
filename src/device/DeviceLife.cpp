#include "device/DeviceLife.hpp"

#include <algorithm>
#include <vector>

namespace pelix::internal {
namespace {

struct ThreadStretch {
    const DeviceLife* life;
    bool pass;
};

// The stretches the calling thread is in, innermost last.
thread_local std::vector<ThreadStretch> t_stretches;

std::size_t stretchesOn(const DeviceLife* life) {
    return static_cast<std::size_t>(
        std::count_if(t_stretches.begin(), t_stretches.end(),
                      [&](const ThreadStretch& s) { return s.life == life; }));
}

}  // namespace

DeviceLife::Scope::Scope(std::shared_ptr<DeviceLife> entered, Stretch kind)
    : life(std::move(entered)), pass(kind == Stretch::Pass) {
    if (!life) {
        return;
    }
    // Made room for first, so that nothing can throw once the stretch counts.
    t_stretches.reserve(t_stretches.size() + 1);
    std::lock_guard<std::mutex> lock(life->mutex);
    if (life->freed || life->ended || (!pass && life->Retired())) {
        life.reset();
        return;
    }
    ++life->refs;
    if (pass) {
        ++life->passes;
    }
    t_stretches.push_back(ThreadStretch{life.get(), pass});
}

DeviceLife::Scope::~Scope() {
    if (!life) {
        return;
    }
    // `life` keeps the record (mutex included) alive to the end of this
    // scope, whoever frees the object meanwhile.
    std::unique_lock<std::mutex> lock(life->mutex);
    if (stretchesOn(life.get()) == 1) {
        life->settle(lock);
    }
    t_stretches.pop_back();
    --life->refs;
    if (pass) {
        --life->passes;
    }
    life->release(lock);
}

DeviceLife::Turn::Turn(DeviceLife& life) : life(life) {
    std::unique_lock<std::mutex> lock(life.mutex);
    life.changed.wait(lock, [&] { return !life.busy; });
    if (life.Retired()) {
        return;
    }
    if (life.disconnectAsked && life.owner != nullptr) {
        // Done first, so that it never tears down the new connection.
        life.disconnectWhileBusy(lock, true);
        if (life.Retired()) {
            return;  // destroyed by its notification
        }
    }
    life.busy = true;
    granted = true;
}

DeviceLife::Turn::~Turn() {
    if (!granted) {
        return;
    }
    std::lock_guard<std::mutex> lock(life.mutex);
    life.busy = false;
    life.changed.notify_all();
    // The connect's own call settles what was asked meanwhile when it ends.
}

void DeviceLife::SetOwner(LifeOwner* lifeOwner) {
    std::lock_guard<std::mutex> lock(mutex);
    owner = lifeOwner;
}

bool DeviceLife::InsidePass() const {
    return std::any_of(t_stretches.begin(), t_stretches.end(),
                       [&](const ThreadStretch& s) { return s.life == this && s.pass; });
}

bool DeviceLife::insideAny() const {
    return stretchesOn(this) != 0;
}

void DeviceLife::Disconnect() {
    const std::shared_ptr<DeviceLife> keep = shared_from_this();
    LifeOwner* target = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (owner == nullptr || Retired()) {
            return;
        }
        target = owner;
    }
    target->CancelRequestsForLife("disconnected", false);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (insideAny()) {
            disconnectAsked = true;
            return;
        }
    }
    const Scope call(keep, Stretch::Call);
    if (!call) {
        return;
    }
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return !busy; });
    if (Retired()) {
        return;
    }
    disconnectWhileBusy(lock, true);
    // The call's end settles what the notification asked (a destroy).
}

void DeviceLife::Destroy() {
    const std::shared_ptr<DeviceLife> keep = shared_from_this();
    LifeOwner* target = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (Retired() || ended) {
            return;
        }
        retired.store(true, std::memory_order_release);
        target = owner;
    }
    if (target != nullptr) {
        target->CancelRequestsForLife("destroyed", true);
    }
    std::unique_lock<std::mutex> lock(mutex);
    if (insideAny()) {
        // This thread's stretches keep the object; the outermost one's end
        // tears it down.
        --refs;
        return;
    }
    // The connect or disconnect under way ends promptly: its requests have.
    changed.wait(lock, [&] { return !busy; });
    if (!streamDown && owner != nullptr) {
        disconnectWhileBusy(lock, false);
        streamDown = true;
    }
    // The stream is down, so no pass starts; the callbacks already running
    // on other threads return first.
    changed.wait(lock, [&] { return passes == 0; });
    --refs;
    release(lock);
}

void DeviceLife::EndOfObject() {
    std::unique_lock<std::mutex> lock(mutex);
    if (ended) {
        return;
    }
    ended = true;
    owner = nullptr;
    if (freed) {
        return;
    }
    retired.store(true, std::memory_order_release);
    --refs;
    changed.wait(lock, [&] { return refs == 0; });
    freed = true;
}

void DeviceLife::settle(std::unique_lock<std::mutex>& lock) {
    while (owner != nullptr && !busy) {
        if (Retired() && !streamDown) {
            disconnectWhileBusy(lock, false);
            streamDown = true;
        } else if (disconnectAsked) {
            if (Retired()) {
                disconnectAsked = false;
            } else {
                disconnectWhileBusy(lock, true);
            }
        } else {
            return;
        }
    }
}

void DeviceLife::disconnectWhileBusy(std::unique_lock<std::mutex>& lock, bool notify) {
    busy = true;
    disconnectAsked = false;
    LifeOwner* const target = owner;
    lock.unlock();
    target->DisconnectForLife(notify);
    lock.lock();
    // One asked for by its own notification is this disconnect.
    disconnectAsked = false;
    busy = false;
    changed.notify_all();
}

void DeviceLife::release(std::unique_lock<std::mutex>& lock) {
    if (refs == 0 && owner != nullptr && !freed) {
        freed = true;
        LifeOwner* const gone = owner;
        lock.unlock();
        gone->FreeForLife();
        return;
    }
    changed.notify_all();
}

}  // namespace pelix::internal
