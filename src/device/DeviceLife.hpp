#pragma once

// The one account of whether a device object is alive and who still uses it.
//
// A device object (a core, or the C interface's object around one) owns a
// DeviceLife; everything that uses the object holds the life and enters it
// for as long as it uses the object:
// - a call: a C function that may reach application code, a direct-LED
//   update, a manager's call, a connect or a disconnect;
// - a pass: a stretch in which the library runs application code for the
//   object (the read trampoline with the callbacks behind it, a module poll,
//   the false notification of a disconnect, a byte-stream table's function).
// Every stretch holds a reference, as does the object's holder (its handle,
// or whoever owns a bare core). A disconnect or destroy asked for while the
// calling thread is inside a stretch of the object is recorded and carried
// out when that thread's outermost stretch ends, so nothing ever waits for
// what its own thread holds. Connects, disconnects and the teardown run one
// at a time (`busy`). Whoever drops the last reference of a destroyed object
// frees it.
//
// One mutex and one condition variable guard the state; the mutex is never
// held while the owner's hooks or application code run.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace pelix::internal {

// What the life asks of the object it keeps. Each hook runs with no lock of
// the life held and throws nothing.
class LifeOwner {
  public:
    virtual ~LifeOwner() = default;
    // Ends every request waiting for a response now; with `forGood` every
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
    enum class Stretch { Call, Pass };

    // A stretch of the calling thread in the object. A call is refused once
    // the object is destroyed; a pass only once it has been freed (the
    // receive path still runs, silenced, until the stream is down). Its end
    // on the thread's outermost stretch carries out what was asked inside,
    // and may free the object: the code after a scope touches it no more.
    class Scope {
      public:
        Scope(std::shared_ptr<DeviceLife> life, Stretch kind);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        explicit operator bool() const { return life != nullptr; }

      private:
        std::shared_ptr<DeviceLife> life;
        bool pass;
    };

    // A connect's turn, taken inside the connect's own call: waits for the
    // connect, disconnect or teardown under way, then does a disconnect asked
    // for before it. Not granted once the object is destroyed.
    class Turn {
      public:
        explicit Turn(DeviceLife& life);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        bool Granted() const { return granted; }

      private:
        DeviceLife& life;
        bool granted = false;
    };

    DeviceLife() = default;
    DeviceLife(const DeviceLife&) = delete;
    DeviceLife& operator=(const DeviceLife&) = delete;

    // Once, before the object is used: a life without an owner (a bare core)
    // counts stretches but carries nothing out.
    void SetOwner(LifeOwner* owner);
    // Valid only inside a stretch that was entered.
    LifeOwner* Owner() const { return owner; }
    bool Retired() const { return retired.load(std::memory_order_acquire); }
    // Whether the calling thread is inside a pass of this object.
    bool InsidePass() const;

    // A disconnect: requests under way end now; inside a stretch of this
    // thread it is carried out when the outermost one ends, else here once
    // the turn is this thread's. A disconnect asked for by its own
    // notification is that disconnect.
    void Disconnect();
    // The holder's destroy, once nothing reaches the object by its holder
    // any more: no callback starts from now on and requests end now. Inside
    // a stretch of this thread it returns at once and the teardown follows
    // at the outermost one's end; else the link is torn down here, and this
    // returns once the passes of other threads have returned. The object is
    // freed by whoever drops the last reference.
    void Destroy();
    // The object's own destructor, first thing: nothing enters from now on.
    // After FreeForLife nothing is left to do; an object that goes another
    // way (a bare core, or one deleted directly) is retired and waits for the
    // stretches under way on other threads.
    void EndOfObject();

  private:
    // With `lock` held, on the thread whose outermost stretch ends or whose
    // turn ended: carries out what was asked, unless another thread is busy
    // (it does so when it is done).
    void settle(std::unique_lock<std::mutex>& lock);
    // With `lock` held and the turn free: takes it, disconnects (reporting
    // false with `notify`) with the lock released, and gives it back.
    void disconnectWhileBusy(std::unique_lock<std::mutex>& lock, bool notify);
    // With `lock` held, after a reference was dropped: frees the object when
    // it was the last (releasing the lock).
    void release(std::unique_lock<std::mutex>& lock);
    bool insideAny() const;

    mutable std::mutex mutex;
    std::condition_variable changed;
    LifeOwner* owner = nullptr;
    int refs = 1;  // the holder's, and one per stretch under way
    int passes = 0;
    bool busy = false;  // a connect, disconnect or teardown runs
    bool disconnectAsked = false;
    bool streamDown = false;  // torn down after the destroy
    bool freed = false;
    bool ended = false;
    std::atomic<bool> retired{false};
};

}  // namespace pelix::internal
