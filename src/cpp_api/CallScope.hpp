#pragma once

// Which of a device object's calls are on the current thread's stack, so
// that a call made from inside one of the object's callbacks can tell where
// it is: inside a C++ method that called into the C layer (an outer call),
// inside a callback that the C layer delivered, or both.

#include <memory>
#include <mutex>

#include "pelix/device.hpp"

namespace pelix::device {

// The connection-state callback's holder, and what a destruction from
// inside a callback leaves for later. The callback is swapped under the
// mutex and called from a copy, so replacing it while a notification runs is
// safe. The release fields are touched only by the thread whose callback
// destroyed the object.
struct BaseOrblineVariant::CallbackState {
    std::mutex mutex;
    std::shared_ptr<const ConnectionStateCallback> callback;

    bool objectGone = false;
    orb_base_t* pendingHandle = nullptr;
    void (*pendingDestroy)(orb_base_t*) = nullptr;
};

namespace detail {

// Marks, for its lifetime, that this thread runs a call of kind `kind` for
// the object whose state is `key`. Scopes nest strictly.
class CallScope {
  public:
    enum class Kind { Outer, Callback };

    CallScope(const void* key, Kind kind);
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

    // This thread is inside a callback of the object.
    static bool insideCallback(const void* key);
    // This thread is inside an outer call of the object.
    static bool insideOuter(const void* key);
    // Inside a callback of the object that none of its outer calls on this
    // thread delivered: the C layer's receive path runs it.
    static bool onReceivePath(const void* key);
};

// Runs a release left by a destruction inside a callback, once no outer call
// of the object remains on this thread. True when the object is gone (the
// caller must not touch it any more).
bool finishDeferredRelease(BaseOrblineVariant::CallbackState& state);

}  // namespace detail
}  // namespace pelix::device
