#pragma once

// The connection-state callback's holder, which the C layer's notifications
// reach through their user pointer.

#include <memory>
#include <mutex>

#include "pelix/device.hpp"

namespace pelix::device {

// The callback is swapped under the mutex and called from a copy, so
// replacing it while a notification runs is safe.
struct BaseOrblineVariant::CallbackState {
    std::mutex mutex;
    std::shared_ptr<const ConnectionStateCallback> callback;
};

}  // namespace pelix::device
