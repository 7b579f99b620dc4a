#pragma once

// The connection-state callback's holder, which the C layer's notifications
// reach through their user pointer.

#include <atomic>
#include <memory>
#include <mutex>

#include "pelix/device.hpp"

namespace pelix::device {

// The callback is swapped under the mutex and called from a copy, so
// replacing it while a notification runs is safe. `objectGone` tells a
// method that called into the C layer, and whose callback destroyed the
// object meanwhile, not to touch the object any more; the method keeps this
// state alive for that.
struct BaseOrblineVariant::CallbackState {
    std::mutex mutex;
    std::shared_ptr<const ConnectionStateCallback> callback;
    std::atomic<bool> objectGone{false};
};

}  // namespace pelix::device
