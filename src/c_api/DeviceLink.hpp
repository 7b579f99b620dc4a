#pragma once

// What a direct-LED object or a manager made on a device handle holds of the
// device: a flag that the device clears when its handle is destroyed, and a
// count of the calls under way. While a call is counted, the handle it was
// made on (and the device behind it) is known to be alive.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace pelix_c_sdk::internal {

class DeviceLink {
  public:
    // f() while the device is there, `detached` afterwards. Any thread. The
    // mutex is held only to count the call, never while f runs: f may write
    // to the application's stream or wait for a response. f must not destroy
    // the device (its destroy would wait for f).
    template <typename R, typename F>
    R Use(R detached, F&& f) const {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!attached) {
                return detached;
            }
            ++busy;
        }
        struct Release {
            const DeviceLink& link;
            ~Release() {
                std::lock_guard<std::mutex> lock(link.mutex);
                if (--link.busy == 0) {
                    link.idle.notify_all();
                }
            }
        } release{*this};
        return f();
    }

    bool IsAttached() const {
        std::lock_guard<std::mutex> lock(mutex);
        return attached;
    }

    // Every later call finds the link detached.
    void Detach() {
        std::lock_guard<std::mutex> lock(mutex);
        attached = false;
    }

    // Waits, with no lock held, for the calls under way to return.
    void WaitIdle() const {
        std::unique_lock<std::mutex> lock(mutex);
        idle.wait(lock, [this] { return busy == 0; });
    }

  private:
    mutable std::mutex mutex;
    mutable std::condition_variable idle;
    mutable std::size_t busy = 0;
    bool attached = true;
};

}  // namespace pelix_c_sdk::internal
