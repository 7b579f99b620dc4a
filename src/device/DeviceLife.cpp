#include "device/DeviceLife.hpp"

namespace pelix::internal {
namespace {

// The calling thread's innermost stretch; each links to the next one out.
thread_local DeviceLife::Scope* t_innermost = nullptr;

// Inside a teardown carried out by this thread: whether it may wait for
// what other threads do with the object (a send in progress).
enum class Waits { Unset, May, MayNot };
thread_local Waits t_teardownWaits = Waits::Unset;

// Sets t_teardownWaits for the teardown's length.
class WaitRule {
  public:
    explicit WaitRule(bool mayWait) : previous(t_teardownWaits) {
        t_teardownWaits = mayWait ? Waits::May : Waits::MayNot;
    }
    ~WaitRule() { t_teardownWaits = previous; }
    WaitRule(const WaitRule&) = delete;
    WaitRule& operator=(const WaitRule&) = delete;

  private:
    Waits previous;
};

}  // namespace

DeviceLife::Scope::Scope(std::shared_ptr<DeviceLife> entered, Stretch kind) noexcept
    : life(std::move(entered)), kind(kind), token(life.get()) {
    if (!life) {
        return;
    }
    bool first = true;
    bool inWrite = false;
    for (const Scope* s = t_innermost; s != nullptr; s = s->outer) {
        if (s->life == life) {
            first = false;
            inWrite = inWrite || s->kind == Stretch::Write;
        }
    }
    const bool call = kind == Stretch::Call;
    std::lock_guard<std::mutex> lock(life->mutex);
    const Stage stage = life->stage.load(std::memory_order_relaxed);
    if (stage == Stage::Gone || (call && stage != Stage::Alive)) {
        life.reset();
        return;
    }
    if (call && inWrite) {
        insideWrite = true;
        life.reset();
        return;
    }
    ++life->refs;
    if (!call) {
        ++life->passes;
    }
    outermost = first;
    outer = t_innermost;
    t_innermost = this;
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
    if (outermost) {
        life->finishAsked(lock, *this);
    }
    t_innermost = outer;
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
    if (life.disconnectAsked && life.owner != nullptr) {
        // Done first, so that it never tears down the new connection.
        life.tearDownInTurn(lock, true, true);
        if (life.Retired()) {
            return;  // destroyed by its notification
        }
    }
    life.turnHeld = true;
    life.turnHolder = std::this_thread::get_id();
    life.askedInTurn = false;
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
    return life.Retired() || life.askedInTurn;
}

void DeviceLife::SetOwner(LifeOwner* lifeOwner) {
    std::lock_guard<std::mutex> lock(mutex);
    owner = lifeOwner;
}

bool DeviceLife::InsideStretch() const {
    for (const Scope* s = t_innermost; s != nullptr; s = s->outer) {
        if (s->life.get() == this) {
            return true;
        }
    }
    return false;
}

bool DeviceLife::ThreadInsidePass() {
    for (const Scope* s = t_innermost; s != nullptr; s = s->outer) {
        if (s->kind != Stretch::Call) {
            return true;
        }
    }
    return false;
}

const DeviceLife::Pass* DeviceLife::CurrentPass() const {
    for (const Scope* s = t_innermost; s != nullptr; s = s->outer) {
        if (s->life.get() == this && s->kind != Stretch::Call) {
            return &s->token;
        }
    }
    return nullptr;
}

bool DeviceLife::TeardownMayWait() {
    if (t_teardownWaits != Waits::Unset) {
        return t_teardownWaits == Waits::May;
    }
    return !ThreadInsidePass();
}

void DeviceLife::noteAsk() {
    disconnectAsked = true;
    askedInTurn = true;
}

void DeviceLife::recordAsk() {
    for (Scope* s = t_innermost; s != nullptr; s = s->outer) {
        if (s->life.get() == this && s->outermost) {
            if (!s->asked) {
                s->asked = true;
                ++askersInside;
            }
            break;
        }
    }
    noteAsk();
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
    if (ThreadInsidePass()) {
        // Inside a pass of another object, whose thread this object's passes
        // may be waiting for: an ask that nobody inside carries, done by the
        // call's end below when nothing of this object runs, else by the
        // last pass or turn of it to end.
        noteAsk();
        return;
    }
    changed.wait(lock, [&] { return !turnHeld; });
    if (Retired()) {
        return;
    }
    tearDownInTurn(lock, true, true);
    // The call's end carries out what the notification asked (a destroy).
}

void DeviceLife::Destroy(void (*detach)(void*), void* context) {
    const std::shared_ptr<DeviceLife> keep = shared_from_this();
    LifeOwner* target = nullptr;
    bool inside = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        inside = InsideStretch();
        if (Retired()) {
            // Destroyed by another thread first: one asking inside a stretch
            // still returns from its outermost one with the teardown done.
            if (inside) {
                recordAsk();
            }
            if (detach != nullptr) {
                detach(context);
            }
            return;
        }
        // Sequentially consistent, against Pass::Run's check.
        stage.store(Stage::Retired, std::memory_order_seq_cst);
        if (detach != nullptr) {
            detach(context);
        }
        target = owner;
        if (inside) {
            // In the same step, so that no other thread's stretch ending
            // meanwhile sees the teardown due with nobody inside to do it.
            // This thread's stretches keep the object; the outermost one's
            // end tears it down.
            recordAsk();
            --refs;
        }
    }
    // A callback that passed its last check before the retire starts now;
    // none passes it after: no callback starts once this returns. Waited
    // for wherever the destroy was asked, since that step waits for nothing.
    AwaitCallbackStarts();
    if (target != nullptr) {
        target->CancelRequestsForLife("destroyed", true);
    }
    if (inside) {
        return;
    }
    // Inside a pass of another object nothing of this one is waited for:
    // the last of its passes or turns to end tears it down then.
    const bool mayWait = !ThreadInsidePass();
    std::unique_lock<std::mutex> lock(mutex);
    if (mayWait) {
        // The connect or disconnect under way ends promptly: its requests have.
        changed.wait(lock, [&] { return !turnHeld; });
    }
    if (stage.load(std::memory_order_relaxed) == Stage::Retired && owner != nullptr && !turnHeld &&
        (mayWait || passes == 0)) {
        tearDownInTurn(lock, false, mayWait);
        stage.store(Stage::StreamDown, std::memory_order_release);
    }
    if (mayWait) {
        // The stream is down, so no pass starts; the callbacks already
        // running on other threads return first.
        changed.wait(lock, [&] { return passes == 0; });
    }
    --refs;
    release(lock);
}

void DeviceLife::JoinDestroys() {
    for (Scope* s = t_innermost; s != nullptr; s = s->outer) {
        DeviceLife& life = *s->life;
        std::lock_guard<std::mutex> lock(life.mutex);
        if (s->outermost && !s->asked && life.Retired()) {
            s->asked = true;
            ++life.askersInside;
        }
    }
}

void DeviceLife::AwaitCallbackStarts() const {
    while (starting.load(std::memory_order_seq_cst) != 0) {
        std::this_thread::yield();
    }
}

void DeviceLife::EndOfObject() {
    std::unique_lock<std::mutex> lock(mutex);
    if (stage.load(std::memory_order_relaxed) == Stage::Gone) {
        return;  // freed by its life: nothing uses it
    }
    stage.store(Stage::Gone, std::memory_order_seq_cst);
    owner = nullptr;
    --refs;
    changed.wait(lock, [&] { return refs == 0; });
}

void DeviceLife::finishAsked(std::unique_lock<std::mutex>& lock, Scope& ending) {
    // A receive pass may hold what a table's write of another thread waits
    // for; inside a pass of another object, this object's passes may wait
    // for that pass. Neither waits for the turn or for passes.
    const bool delivering = ending.kind == Stretch::Receive;
    bool insideOtherPass = false;
    for (const Scope* s = ending.outer; s != nullptr; s = s->outer) {
        insideOtherPass = insideOtherPass || s->kind != Stretch::Call;
    }
    const bool mayWait = !delivering && !insideOtherPass;
    bool asked = false;
    for (;;) {
        // Taken again on every round: a notification run here may ask anew.
        if (ending.asked) {
            ending.asked = false;
            --askersInside;
            asked = true;
        }
        if (owner == nullptr) {
            return;
        }
        const Stage now = stage.load(std::memory_order_relaxed);
        const bool teardownDue = now == Stage::Retired;
        const bool disconnectDue = now == Stage::Alive && disconnectAsked;
        if (turnHeld) {
            // The thread whose turn it is carries out what is due when it is
            // done. An asker waits for that where it may wait, unless the
            // turn is its own.
            if (!asked || !mayWait || turnHolder == std::this_thread::get_id()) {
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
        if (insideOtherPass && passes > 0) {
            return;  // the last pass of this object to end does it
        }
        tearDownInTurn(lock, !teardownDue, mayWait);
        if (teardownDue && stage.load(std::memory_order_relaxed) == Stage::Retired) {
            stage.store(Stage::StreamDown, std::memory_order_release);
        }
    }
    if (asked && Retired() && mayWait) {
        // Destroyed: no callback of the object runs anywhere once the call
        // around this stretch returns.
        changed.wait(lock, [&] { return passes == 0; });
    }
}

void DeviceLife::tearDownInTurn(std::unique_lock<std::mutex>& lock, bool notify, bool mayWait) {
    const WaitRule rule(mayWait);
    turnHeld = true;
    turnHolder = std::this_thread::get_id();
    disconnectAsked = false;
    LifeOwner* const target = owner;
    lock.unlock();
    target->DisconnectForLife(notify);
    lock.lock();
    // Asked for meanwhile, by its own notification or elsewhere: this one.
    disconnectAsked = false;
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
