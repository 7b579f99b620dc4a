#pragma once

// The one account of whether a device object is alive and who still uses it.
//
// Words used below:
// - stretch: a span of one thread in the object, entered and left as a
//   Scope on that thread's stack; each holds a reference to the object.
// - call: a stretch for a library function that may reach application code
//   (a C function that sends, a direct-LED update, a manager's call, a
//   connect, a disconnect).
// - pass: a stretch in which the library runs application code for the
//   object (the read trampoline with the callbacks behind it, a module poll,
//   the false notification of a disconnect, a byte-stream table's function).
//   A receive pass delivers the stream's bytes; a write pass is a table's
//   write, always inside a call.
// - ask: a disconnect or destroy asked for while the asking thread is inside
//   a stretch of the object; it is carried out when that thread's outermost
//   stretch of the object ends.
// - turn: held by the one connect, disconnect or teardown of the object
//   under way; the others wait for it, or leave their work to its holder.
//
// A disconnect or destroy asked for inside a stretch of the object is never
// carried out while that stretch runs. The asking thread carries it out when
// its outermost stretch of the object ends, so that the library call around
// the stretch returns with it done (the stream closed, false reported, and
// after a destroy no callback of the object starting any more), or leaves it
// to the thread holding the turn. A thread inside a pass never waits for what
// may wait for it:
// - a receive pass does not wait for the turn, nor, after a destroy it
//   carried out, for the passes of other threads, nor for a send in
//   progress (a table's write may wait for the very delivery it runs in):
//   that send finishes the teardown when it returns;
// - inside a pass of another object, a disconnect or destroy of this one
//   waits for nothing of it: it is carried out at once when no pass of this
//   object and no turn is under way, and else by the first of those to end
//   that may, at the latest the last (TeardownMayWait answers which).
// Anywhere else the asker waits for the turn, and after a destroy for the
// passes of other threads, so no callback of the object runs once it returns.
// The pass token (Pass) is what a function running application code takes
// as proof that it runs inside a counted pass, handed down from the scope
// that entered it; each callback starts through it (Pass::Run). A destroy,
// wherever it is asked, waits for the threads between a callback's last
// check and its start (a short step that runs no application code), so no
// callback of the object starts once the destroy has returned, even where
// callbacks already running are not waited for.
//
// Whoever drops the last reference of a destroyed object frees it.
//
// One mutex and one condition variable guard the state; the mutex is never
// held while the owner's hooks or application code run. Entering a stretch
// allocates nothing: the thread's stretches are a chain of scopes on its own
// stack.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "pelix/pelix_types.h"

namespace pelix::internal {

// What the life asks of the object it keeps. Each hook runs with no lock of
// the life held and throws nothing.
class LifeOwner {
  public:
    virtual ~LifeOwner() = default;
    // A disconnect or destroy begins: ends every request waiting for a
    // response and every send waiting to go out now; with `forGood` every
    // later one as well.
    virtual void CancelRequestsForLife(const char* reason, bool forGood) noexcept = 0;
    // Tears the link to the device down; with `notify`, then reports false to
    // the connection-state callback inside a pass.
    virtual void DisconnectForLife(bool notify) noexcept = 0;
    // Frees the object: it is destroyed, torn down, and nothing uses it.
    virtual void FreeForLife() noexcept = 0;
};

class DeviceLife : public std::enable_shared_from_this<DeviceLife> {
  public:
    enum class Stretch {
        Call,     // a library call for the object
        Pass,     // application code run for the object
        Receive,  // the stream delivering received bytes (a pass)
        Write,    // an application table's write (a pass, always inside a call)
    };

    class Scope;

    // The proof that the calling thread is inside a counted pass of the
    // object, which only an entered pass scope gives: every function that
    // runs application code for the object takes one and starts each
    // callback through Run. It lives no longer than its scope.
    class Pass {
      public:
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        // Runs callback() unless the object is destroyed or wanted() answers
        // false, and answers whether it ran. The last check (wanted()
        // included) and the start are one step against a destroy, and
        // against AwaitCallbackStarts: once either has returned, nothing
        // that it ruled out passes here. wanted() runs no application code,
        // takes no lock a destroying or unregistering thread may hold, and
        // is short: they wait for it.
        template <typename Wanted, typename F>
        bool Run(Wanted&& wanted, F&& callback) const {
            if (!life->passStart(wanted)) {
                return false;
            }
            callback();
            return true;
        }
        template <typename F>
        bool Run(F&& callback) const {
            return Run([] { return true; }, std::forward<F>(callback));
        }

      private:
        friend class DeviceLife;
        friend class Scope;
        explicit Pass(const DeviceLife* life) : life(life) {}
        const DeviceLife* life;
    };

    // A stretch of the calling thread in the object. A call is refused once
    // the object is destroyed, and inside a table's write of the object (a
    // send there would wait for the send lock its own thread holds); a pass
    // only once the object is being freed (the receive path still runs,
    // silenced, until the stream is down). The end of the thread's outermost
    // stretch carries out what the thread asked for inside, and may free the
    // object: the code after a scope touches it no more. Neither entering nor
    // leaving throws or allocates.
    class Scope {
      public:
        Scope(std::shared_ptr<DeviceLife> life, Stretch kind) noexcept;
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        explicit operator bool() const { return life != nullptr; }
        // Refused because the thread is inside a table's write of the object.
        bool InsideWrite() const { return insideWrite; }
        // The pass this scope is; null for a call or a refused scope.
        const Pass* AsPass() const { return life && kind != Stretch::Call ? &token : nullptr; }

      private:
        friend class DeviceLife;
        std::shared_ptr<DeviceLife> life;
        Stretch kind;
        Pass token;
        bool insideWrite = false;
        // The thread's first stretch of this object; only its end carries out.
        bool outermost = false;
        // On the outermost: the thread asked for a teardown inside.
        bool asked = false;
        // The thread's next stretch out, of whatever object.
        Scope* outer = nullptr;
    };

    // A connect's turn, taken inside the connect's own call: waits for the
    // connect, disconnect or teardown under way and for the threads that
    // asked for one to carry it out, then does a disconnect asked for before
    // it. Not granted once the object is destroyed.
    class Turn {
      public:
        explicit Turn(DeviceLife& life);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        bool Granted() const { return granted; }
        // Whether a disconnect or destroy was asked for since the turn was
        // granted: the connection it made does not stay.
        bool TeardownAsked() const;

      private:
        DeviceLife& life;
        bool granted = false;
    };

    // f(pass) as a pass of the given kind (not Call), handed the token that
    // proves it; nothing runs when the pass is refused (the object is being
    // freed, or there is none). Answers whether f ran.
    template <typename F>
    static bool InPass(const std::shared_ptr<DeviceLife>& life, Stretch kind, F&& f) {
        const Scope pass(life, kind);
        if (const Pass* token = pass.AsPass()) {
            f(*token);
            return true;
        }
        return false;
    }

    // Every library call of the object enters here: f() runs as a call and
    // its answer is returned. A refused call runs nothing and answers 2
    // (PELIX_ERR_INVALID_HANDLE) when there is no object or it is destroyed,
    // 7 (PELIX_ERR_NOT_SUPPORTED) inside a table's write of the object.
    template <typename F>
    static pelix_error Call(const std::shared_ptr<DeviceLife>& life, F&& f) {
        const Scope call(life, Stretch::Call);
        if (!call) {
            return call.InsideWrite() ? PELIX_ERR_NOT_SUPPORTED : PELIX_ERR_INVALID_HANDLE;
        }
        return f();
    }

    DeviceLife() = default;
    DeviceLife(const DeviceLife&) = delete;
    DeviceLife& operator=(const DeviceLife&) = delete;

    // Once, before the object is used: a life without an owner (a bare core)
    // counts stretches but carries nothing out.
    void SetOwner(LifeOwner* owner);
    // Null once the object ends; what it answers lives while the calling
    // thread is inside a stretch of the object. Read under the mutex, since
    // the object's end clears it while stretches may still run.
    LifeOwner* Owner() const {
        std::lock_guard<std::mutex> lock(mutex);
        return owner;
    }
    // Destroyed: no call enters, and no callback starts.
    bool Retired() const { return stage.load(std::memory_order_acquire) != Stage::Alive; }
    // Whether the calling thread is inside any stretch of this object.
    bool InsideStretch() const;
    // Whether the calling thread is inside a pass of any object.
    static bool ThreadInsidePass();
    // The calling thread's innermost pass of this object; null outside one.
    const Pass* CurrentPass() const;
    // Whether a teardown on the calling thread may wait for what other
    // threads do with the object: not on a thread delivering the stream's
    // bytes, nor inside a pass of another object (see the rules above).
    static bool TeardownMayWait();

    // A disconnect: requests and sends under way end now. Inside a stretch
    // of this thread it is carried out when the outermost one ends; inside a
    // pass of another object at once when nothing of this one runs, else by
    // a pass or turn of it under way as it ends (at the latest the last);
    // elsewhere here, once the turn is this thread's. A disconnect asked for
    // by its own notification is that disconnect.
    void Disconnect();
    // The holder's destroy, once nothing reaches the object by its holder
    // any more: no call enters and no callback starts from now on, and
    // requests end now. Inside a stretch of this thread it returns at once
    // and the teardown follows at the outermost one's end (also when another
    // thread destroyed the object first); inside a pass of another object it
    // is carried out as a disconnect there is. Elsewhere the link is torn
    // down here, and the destroy returns once no callback of the object runs
    // on another thread. The object is freed by whoever drops the last
    // reference. `detach(context)`, when given, runs in the step that
    // retires the object, under the life's mutex: the holder lets go of the
    // object there (it must take no lock and throw nothing), so whoever finds
    // the holder empty finds the object destroyed.
    void Destroy(void (*detach)(void*) = nullptr, void* context = nullptr);
    // A destroy whose handle another thread's destroy has just emptied,
    // which only a thread inside a stretch of that object may race: on every
    // destroyed object the calling thread is inside a stretch of, it asks
    // too, so that its outermost stretch there ends with the teardown done.
    static void JoinDestroys();
    // Returns once no thread is between a callback's last check and its
    // start (Pass::Run) any more. Any thread; waits only for that short
    // step, which runs no application code.
    void AwaitCallbackStarts() const;
    // The object's own destructor, before anything of it goes: nothing
    // enters from now on. After FreeForLife nothing is left to do; an object
    // that goes another way (a bare core, or one deleted directly) is
    // retired and waits here for the stretches under way on other threads.
    void EndOfObject();

  private:
    enum class Stage {
        Alive,
        Retired,     // destroyed; the stream may still be up
        StreamDown,  // destroyed and torn down
        Gone,        // being freed, or ended by its destructor: nothing enters
    };

    // With `lock` held, at the end of this thread's outermost stretch
    // `ending` (whose pass is no longer counted): carries out what this
    // thread asked for, and what nobody inside a stretch is left to.
    void finishAsked(std::unique_lock<std::mutex>& lock, Scope& ending);
    // With `lock` held and the turn free: takes the turn, tears the link down
    // (reporting false with `notify`) with the lock released, and gives the
    // turn back. Every disconnect asked for up to its end is this one.
    // `mayWait`: whether the teardown may wait for a send in progress
    // (TeardownMayWait answers it meanwhile).
    void tearDownInTurn(std::unique_lock<std::mutex>& lock, bool notify, bool mayWait);
    // With `lock` held, after a reference was dropped: frees the object when
    // it was the last (releasing the lock).
    void release(std::unique_lock<std::mutex>& lock);
    // With `lock` held, inside a stretch of this thread: records the ask on
    // the thread's outermost stretch of this object.
    void recordAsk();
    // With `lock` held: a disconnect or destroy was asked for.
    void noteAsk();

    // Pass::Run's check: counted in `starting` while it runs, so that a
    // destroy (which retires first, then waits for the count) and a check
    // never miss each other.
    template <typename Wanted>
    bool passStart(Wanted& wanted) const {
        starting.fetch_add(1, std::memory_order_seq_cst);
        struct Leave {
            const DeviceLife* life;
            ~Leave() { life->starting.fetch_sub(1, std::memory_order_seq_cst); }
        } leave{this};
        return stage.load(std::memory_order_seq_cst) == Stage::Alive && wanted();
    }

    mutable std::mutex mutex;
    std::condition_variable changed;
    LifeOwner* owner = nullptr;
    int refs = 1;    // the holder's, and one per stretch under way
    int passes = 0;  // passes under way (a thread's outermost one until it ends)
    std::atomic<Stage> stage{Stage::Alive};
    bool turnHeld = false;
    std::thread::id turnHolder;
    // A disconnect was asked for and no teardown has covered it yet (a
    // teardown covers every ask made before its end).
    bool disconnectAsked = false;
    // A disconnect or destroy was asked for since the connect's turn was
    // granted (one turn at a time).
    bool askedInTurn = false;
    int askersInside = 0;  // threads that asked and are still inside
    // Threads inside Pass::Run's check.
    mutable std::atomic<int> starting{0};
};

}  // namespace pelix::internal
