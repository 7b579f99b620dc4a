#pragma once

// What a direct-LED object or a manager made on a device handle holds of the
// device: a flag that the device clears when its handle is destroyed. While
// it is set, the handle the object was made on (and the device behind it) is
// known to be alive, so a call reads the handle only under the link.

#include <mutex>
#include <shared_mutex>

namespace pelix_c_sdk::internal {

class DeviceLink {
  public:
    // f() while the device is there, with the link held, so the handle cannot
    // be destroyed under it; `detached` afterwards. Any thread. f must not
    // destroy the device.
    template <typename R, typename F>
    R Use(R detached, F&& f) const {
        std::shared_lock<std::shared_mutex> lock(mutex);
        if (!attached) {
            return detached;
        }
        return f();
    }

    bool IsAttached() const {
        std::shared_lock<std::shared_mutex> lock(mutex);
        return attached;
    }

    // Waits for the calls under way to return; every later one is detached.
    void Detach() {
        std::unique_lock<std::shared_mutex> lock(mutex);
        attached = false;
    }

  private:
    mutable std::shared_mutex mutex;
    bool attached = true;
};

}  // namespace pelix_c_sdk::internal
