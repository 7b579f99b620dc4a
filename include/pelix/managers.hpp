#pragma once

// Configuration and event functions of one C device handle with
// standard-library types. Neither manager owns its handle.
//
// A manager may outlive the device behind its handle (a C++ device object
// destroyed, or the handle destroyed with its C destroy function): from the
// destroy on, every call answers 2 (Invalid handle) or an empty result and
// never reads the handle again, even when the handle later holds a new
// device. A call under way on another thread when the destroy begins ends
// promptly (a request answers 4, pelix.h "Callbacks and teardown"); the
// destroy does not wait for it. A manager made on a handle that holds no
// device yet joins the device its first call finds there.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pelix/export.h"
#include "pelix/pelix_types.h"

namespace pelix::internal {
class DeviceLife;
}

namespace pelix::managers {

// Results are pelix_error values; 1 without a handle; 2 once the device has
// gone.
class ConfigManager {
  public:
    PELIX_API explicit ConfigManager(orb_base_t* handle);

    // Blocks until the device answers or the time-out (at most INT_MAX ms)
    // passes. out is emptied first. 0; 1 for a handle without a device; 4
    // when the request fails or times out. Needs no connection check: an
    // unconnected device answers 4.
    PELIX_API pelix_error RequestConfig(std::string& out, std::uint32_t timeoutMs);
    // The same; *out becomes a NUL-terminated copy that the caller frees with
    // pelix_FreeString. 1 for a NULL out pointer; 6 out of memory (*out NULL).
    PELIX_API pelix_error RequestConfigAlloc(char** out, std::uint32_t timeoutMs);
    // Uploads the text unchanged. 1 for an empty text or one over 4047 bytes;
    // 3 when the device does not count as connected.
    PELIX_API pelix_error SetConfig(const std::string& config);

  private:
    orb_base_t* handle;
    std::shared_ptr<pelix::internal::DeviceLife> link;
};

// Delivers a device's events to any number of handlers and answers event
// queries.
//
// Handlers run on the thread that receives the device's bytes, in the order
// they were added, outside every library lock; each sees the same record,
// whose text is valid only while the handlers run. An exception thrown by a
// handler is dropped and the next one is called. A handler may add handlers
// (they are called from the next event on). A disconnect or destroy of the
// device asked for by a handler is carried out once the receive pass has
// returned, and a connect answers 7 (pelix.h, "Callbacks and teardown"); the
// handlers after one that destroyed the device are not called.
//
// The manager may be destroyed before or after its handle: the handlers live
// in a state that the device keeps while it lives, and destroying the manager
// only empties it. A delivery already under way when the manager is destroyed
// still calls the handlers it had copied, once; an application that destroys
// a manager while events arrive must keep what its handlers use alive until
// then, or destroy the device first.
//
// AddEventHandler calls on one manager come from one thread at a time.
class EventManager {
  public:
    using EventHandler = std::function<void(const pelix_event&)>;

    PELIX_API explicit EventManager(orb_base_t* handle);
    PELIX_API ~EventManager();
    EventManager(const EventManager&) = delete;
    EventManager& operator=(const EventManager&) = delete;
    EventManager(EventManager&&) = delete;
    EventManager& operator=(EventManager&&) = delete;

    // 0; 1 without a handle (nothing kept) or when the handle holds no
    // device (the handler is kept and the next call registers again); 2 once
    // the device has gone (nothing kept). The device is registered with once
    // per manager, whatever the number of handlers. Handlers cannot be
    // removed.
    PELIX_API pelix_error AddEventHandler(EventHandler handler);

    // A pelix_event_callback whose user pointer is an EventManager: calls
    // that manager's handlers with a copy of the event and its text, on the
    // calling thread. Nothing for a NULL event or user pointer. The manager
    // registers itself differently, so calling this is never needed.
    PELIX_API static void c_event_callback(pelix_event* event, void* user);

    // 0; 1 without a handle; 2 once the device has gone; 3 not connected; 4
    // no event yet. The text pointer stays valid until this thread's next
    // GetLatestEvent.
    PELIX_API pelix_error GetLatestEvent(pelix_event& out);
    PELIX_API std::optional<pelix_event> GetLatestEvent();
    // The oldest buffered events, at most 64; the rest stay for the next
    // call. The texts stay valid until this thread's next GetEvents.
    PELIX_API std::vector<pelix_event> GetEvents();

    struct State;

  private:
    orb_base_t* handle;
    std::shared_ptr<State> state;
    bool registered = false;
    std::shared_ptr<pelix::internal::DeviceLife> link;
};

}  // namespace pelix::managers
