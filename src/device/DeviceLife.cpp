#include "device/DeviceLife.hpp"

#include <algorithm>
#include <vector>

namespace pelix::internal {
namespace {

struct ThreadStretch {
    const DeviceLife* life;
    DeviceLife::Stretch kind;
    bool asked;  // on the outermost stretch of a life: this thread asked for a teardown
};

// The stretches the calling thread is in, innermost last.
thread_local std::vector<ThreadStretch> t_stretches;

std::size_t stretchesOn(const DeviceLife* life) {
    return static_cast<std::size_t>(
        std::count_if(t_stretches.begin(), t_stretches.end(),
                      [&](const ThreadStretch& s) { return s.life == life; }));
}

bool insideWriteOf(const DeviceLife* life) {
    return std::any_of(t_stretches.begin(), t_stretches.end(), [&](const ThreadStretch& s) {
        return s.life == life && s.kind == DeviceLife::Stretch::Write;
    });
}

}  // namespace

DeviceLife::Scope::Scope(std::shared_ptr<DeviceLife> entered, Stretch kind)
    : life(std::move(entered)), kind(kind) {
    if (!life) {
        return;
    }
    // Made room for first, so that nothing can throw once the stretch counts.
    t_stretches.reserve(t_stretches.size() + 1);
    const bool call = kind == Stretch::Call;
    std::lock_guard<std::mutex> lock(life->mutex);
    const Stage stage = life->stage.load(std::memory_order_relaxed);
    if (stage == Stage::Gone || (call && stage != Stage::Alive)) {
        life.reset();
        return;
    }
    if (call && insideWriteOf(life.get())) {
        insideWrite = true;
        life.reset();
        return;
    }
    ++life->refs;
    if (!call) {
        ++life->passes;
    }
    t_stretches.push_back(ThreadStretch{life.get(), kind, false});
}

DeviceLife::Scope::~Scope() {
    if (!life) {
        return;
    }
    // `life` keeps the record (mutex included) alive to the end of this
    // scope, whoever frees the object meanwhile.
    std::unique_lock<std::mutex> lock(life->mutex);
    // The application code of a pass has returned: a teardown waiting for
    // the passes of other threads does not wait for this one.
    if (kind != Stretch::Call) {
        --life->passes;
    }
    if (stretchesOn(life.get()) == 1) {
        life->finishAsked(lock, t_stretches.size() - 1);
    }
    t_stretches.pop_back();
    --life->refs;
    life->release(lock);
}

DeviceLife::Turn::Turn(DeviceLife& life) : life(life) {
    std::unique_lock<std::mutex> lock(life.mutex);
    // A thread that asked for a teardown carries it out when it leaves its
    // stretch; the new connection comes after that.
    life.changed.wait(lock, [&] { return !life.turnHeld && life.askersInside == 0; });
    if (life.Retired()) {
        return;
    }
    if (life.lastAsk > life.lastCovered && life.owner != nullptr) {
        // Done first, so that it never tears down the new connection.
        life.tearDownInTurn(lock, true);
        if (life.Retired()) {
            return;  // destroyed by its notification
        }
    }
    life.turnHeld = true;
    life.turnHolder = std::this_thread::get_id();
    askedBefore = life.lastAsk;
    granted = true;
}

DeviceLife::Turn::~Turn() {
    if (!granted) {
        return;
    }
    std::lock_guard<std::mutex> lock(life.mutex);
    life.turnHeld = false;
    life.turnHolder = std::thread::id();
    life.changed.notify_all();
    // The connect's own call carries out what was asked meanwhile when it ends.
}

bool DeviceLife::Turn::TeardownAsked() const {
    std::lock_guard<std::mutex> lock(life.mutex);
    return life.Retired() || life.lastAsk > askedBefore;
}

void DeviceLife::SetOwner(LifeOwner* lifeOwner) {
    std::lock_guard<std::mutex> lock(mutex);
    owner = lifeOwner;
}

bool DeviceLife::InsidePass() const {
    return std::any_of(t_stretches.begin(), t_stretches.end(), [&](const ThreadStretch& s) {
        return s.life == this && s.kind != Stretch::Call;
    });
}

bool DeviceLife::InsideStretch() const {
    return stretchesOn(this) != 0;
}

bool DeviceLife::InsideWrite() const {
    return insideWriteOf(this);
}

void DeviceLife::recordAsk() {
    for (ThreadStretch& s : t_stretches) {
        if (s.life == this) {
            if (!s.asked) {
                s.asked = true;
                ++askersInside;
            }
            break;
        }
    }
    ++lastAsk;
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
        if (InsideStretch()) {
            recordAsk();
            return;
        }
    }
    const Scope call(keep, Stretch::Call);
    if (!call) {
        return;
    }
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return !turnHeld; });
    if (Retired()) {
        return;
    }
    tearDownInTurn(lock, true);
    // The call's end carries out what the notification asked (a destroy).
}

void DeviceLife::Destroy() {
    const std::shared_ptr<DeviceLife> keep = shared_from_this();
    LifeOwner* target = nullptr;
    bool inside = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (Retired()) {
            return;
        }
        stage.store(Stage::Retired, std::memory_order_release);
        target = owner;
        inside = InsideStretch();
        if (inside) {
            // In the same step, so that no other thread's stretch ending
            // meanwhile sees the teardown due with nobody inside to do it.
            // This thread's stretches keep the object; the outermost one's
            // end tears it down.
            recordAsk();
            --refs;
        }
    }
    if (target != nullptr) {
        target->CancelRequestsForLife("destroyed", true);
    }
    if (inside) {
        return;
    }
    std::unique_lock<std::mutex> lock(mutex);
    // The connect or disconnect under way ends promptly: its requests have.
    changed.wait(lock, [&] { return !turnHeld; });
    if (stage.load(std::memory_order_relaxed) == Stage::Retired && owner != nullptr) {
        tearDownInTurn(lock, false);
        stage.store(Stage::StreamDown, std::memory_order_release);
    }
    // The stream is down, so no pass starts; the callbacks already running
    // on other threads return first.
    changed.wait(lock, [&] { return passes == 0; });
    --refs;
    release(lock);
}

void DeviceLife::EndOfObject() {
    std::unique_lock<std::mutex> lock(mutex);
    if (stage.load(std::memory_order_relaxed) == Stage::Gone) {
        return;  // freed by its life: nothing uses it
    }
    stage.store(Stage::Gone, std::memory_order_release);
    owner = nullptr;
    --refs;
    changed.wait(lock, [&] { return refs == 0; });
}

void DeviceLife::finishAsked(std::unique_lock<std::mutex>& lock, std::size_t index) {
    const bool delivering = t_stretches[index].kind == Stretch::Receive;
    bool asked = false;
    for (;;) {
        // Taken again on every round: a notification run here may ask anew.
        if (t_stretches[index].asked) {
            t_stretches[index].asked = false;
            --askersInside;
            asked = true;
        }
        if (owner == nullptr) {
            return;
        }
        const Stage now = stage.load(std::memory_order_relaxed);
        const bool teardownDue = now == Stage::Retired;
        const bool disconnectDue = now == Stage::Alive && lastAsk > lastCovered;
        if (turnHeld) {
            // The thread whose turn it is carries out what is due when it is
            // done. An asker waits for that, unless the turn is its own or it
            // delivers the stream's bytes: a teardown waits for deliveries.
            if (!asked || delivering || turnHolder == std::this_thread::get_id()) {
                return;
            }
            changed.wait(lock);
            continue;
        }
        if (!teardownDue && !disconnectDue) {
            break;
        }
        if (!asked && askersInside > 0) {
            return;  // never under a stretch that asked: its thread does it
        }
        tearDownInTurn(lock, !teardownDue);
        if (teardownDue && stage.load(std::memory_order_relaxed) == Stage::Retired) {
            stage.store(Stage::StreamDown, std::memory_order_release);
        }
    }
    if (asked && Retired()) {
        // Destroyed: no callback of the object runs anywhere once the call
        // around this stretch returns.
        changed.wait(lock, [&] { return passes == 0; });
    }
}

void DeviceLife::tearDownInTurn(std::unique_lock<std::mutex>& lock, bool notify) {
    turnHeld = true;
    turnHolder = std::this_thread::get_id();
    lastCovered = lastAsk;
    LifeOwner* const target = owner;
    lock.unlock();
    target->DisconnectForLife(notify);
    lock.lock();
    // Asked for meanwhile, by its own notification or elsewhere: this one.
    lastCovered = lastAsk;
    turnHeld = false;
    turnHolder = std::thread::id();
    changed.notify_all();
}

void DeviceLife::release(std::unique_lock<std::mutex>& lock) {
    const Stage now = stage.load(std::memory_order_relaxed);
    if (refs == 0 && owner != nullptr && now != Stage::Alive && now != Stage::Gone) {
        stage.store(Stage::Gone, std::memory_order_release);
        LifeOwner* const gone = owner;
        owner = nullptr;
        lock.unlock();
        gone->FreeForLife();
        return;
    }
    changed.notify_all();
}

}  // namespace pelix::internal
