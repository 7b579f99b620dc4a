#include "pelix/managers.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "c_api/Handles.hpp"
#include "device/BaseOrblineCore.hpp"
#include "device/Event.hpp"
#include "pelix/pelix.h"

namespace pelix::managers {

// The handlers of one EventManager. The device holds it through the
// registration for as long as the device lives, the manager for as long as
// the manager lives; whichever goes last frees it.
struct EventManager::State {
    std::mutex handlersMutex;  // guards handlers
    std::vector<EventHandler> handlers;
};

namespace {

using pelix::internal::DeviceLife;
using pelix_c_sdk::internal::deviceBaseOf;
using pelix_c_sdk::internal::DeviceInternalBase;
using pelix_c_sdk::internal::internalOf;

constexpr int kMaxEventsPerCall = 64;

int clampTimeout(std::uint32_t timeoutMs) {
    return static_cast<int>(std::min<std::uint32_t>(timeoutMs, INT_MAX));
}

// The life of the device behind the handle: kept from the first call (or
// the constructor) that finds a device there; null while none was found.
// Calls may come from several threads, hence the atomic access.
std::shared_ptr<DeviceLife> bind(orb_base_t* handle, std::shared_ptr<DeviceLife>& link) {
    std::shared_ptr<DeviceLife> bound = std::atomic_load(&link);
    if (!bound) {
        if (DeviceInternalBase* object = internalOf(handle)) {
            bound = object->Life();
            std::atomic_store(&link, bound);
        }
    }
    return bound;
}

// f(device handle) as a use of the device's life, `gone` once the device
// has been destroyed. The handle f gets is the object's own, never the
// application's, which a destroy empties. Without a device found yet, f
// runs on the application's handle and answers for it being empty. Not
// DeviceLife::Call, since it also runs inside a table's write of the device:
// the event queries send nothing there, and whatever sends enters a call of
// its own (enterCall, or the C function it calls), which answers 7 there.
template <typename R, typename F>
R useDevice(orb_base_t* handle, std::shared_ptr<DeviceLife>& link, R gone, F&& f) {
    const std::shared_ptr<DeviceLife> bound = bind(handle, link);
    if (!bound) {
        return f(handle);
    }
    const DeviceLife::Scope call(bound, DeviceLife::Stretch::Call);
    // Inside a table's write of the device the write's own pass keeps the
    // object; what would send there refuses itself.
    auto* object =
        call || call.InsideWrite() ? dynamic_cast<DeviceInternalBase*>(bound->Owner()) : nullptr;
    if (object == nullptr) {
        return gone;
    }
    return f(object->OwnHandle());
}

// Receive thread (or the caller of c_event_callback), no library lock held:
// every handler in order with the same record, each started through `pass`,
// the pass of the device that delivers the event, so none starts once the
// device is destroyed (a handler may destroy it). Without a pass (no device
// found, or c_event_callback called outside one) they all run.
void runHandlers(EventManager::State& state, const pelix_event& record,
                 const DeviceLife::Pass* pass) {
    std::vector<EventManager::EventHandler> handlers;
    {
        std::lock_guard<std::mutex> lock(state.handlersMutex);
        handlers = state.handlers;
    }
    for (const EventManager::EventHandler& handler : handlers) {
        const auto run = [&] {
            try {
                handler(record);
            } catch (...) {
                // A handler's failure is its own; the others still hear the event.
            }
        };
        if (pass == nullptr) {
            run();
        } else if (!pass->Run(run)) {
            return;
        }
    }
}

}  // namespace

// ---- ConfigManager ----

ConfigManager::ConfigManager(orb_base_t* handle) : handle(handle) {
    bind(handle, link);
}

pelix_error ConfigManager::RequestConfig(std::string& out, std::uint32_t timeoutMs) {
    return useDevice(handle, link, PELIX_ERR_INVALID_HANDLE, [&](orb_base_t* device_handle) {
        DeviceInternalBase* const object = internalOf(device_handle);
        pelix::internal::BasePelixDevice* device = deviceBaseOf(object);
        if (device == nullptr) {
            return PELIX_ERR_INVALID_ARGUMENT;
        }
        // Refused (7) inside the table's write, which holds the send lock
        // the request would wait for.
        return pelix_c_sdk::internal::enterCall(*object, [&] {
            return device->RequestConfig(out, clampTimeout(timeoutMs)) ? PELIX_OK
                                                                       : PELIX_ERR_TIMEOUT;
        });
    });
}

pelix_error ConfigManager::RequestConfigAlloc(char** out, std::uint32_t timeoutMs) {
    if (handle == nullptr || out == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    std::string text;
    const pelix_error result = RequestConfig(text, timeoutMs);
    if (result != PELIX_OK) {
        return result;
    }
    auto* block = static_cast<char*>(std::malloc(text.size() + 1));
    *out = block;
    if (block == nullptr) {
        return PELIX_ERR_INTERNAL;
    }
    std::memcpy(block, text.data(), text.size());
    block[text.size()] = '\0';
    return PELIX_OK;
}

pelix_error ConfigManager::SetConfig(const std::string& config) {
    if (handle == nullptr || config.empty()) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    return useDevice(handle, link, PELIX_ERR_INVALID_HANDLE, [&](orb_base_t* device) {
        return pelix_ApplyConfig(device, config.data(), config.size());
    });
}

// ---- EventManager ----

EventManager::EventManager(orb_base_t* handle) : handle(handle), state(std::make_shared<State>()) {
    bind(handle, link);
}

EventManager::~EventManager() {
    // The device may keep the state: leave it without handlers. They are
    // destroyed outside the mutex, since they may hold application objects.
    std::vector<EventHandler> released;
    std::lock_guard<std::mutex> lock(state->handlersMutex);
    released.swap(state->handlers);
}

pelix_error EventManager::AddEventHandler(EventHandler handler) {
    if (handle == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    return useDevice(handle, link, PELIX_ERR_INVALID_HANDLE, [&](orb_base_t* device) {
        {
            std::lock_guard<std::mutex> lock(state->handlersMutex);
            state->handlers.push_back(std::move(handler));
        }
        if (registered) {
            return PELIX_OK;
        }
        DeviceInternalBase* object = internalOf(device);
        if (object == nullptr) {
            return PELIX_ERR_INVALID_ARGUMENT;
        }
        // An internal handler rather than a C callback: the device then owns
        // a reference to the state, which a C user pointer could not give it.
        // The life lives as long as the device that owns this handler.
        std::shared_ptr<State> shared = state;
        const DeviceLife* life = object->Life().get();
        auto bridge = std::make_shared<pelix::internal::Eventing::EventHandler>(
            [shared = std::move(shared), life](const pelix::internal::Eventing::Event& event) {
                // An internal handler is handed the event alone, so it asks
                // the device's life for the receive pass it runs in.
                const DeviceLife::Pass* const pass = life->CurrentPass();
                if (pass == nullptr) {
                    return;  // no pass, no application code
                }
                pelix_event record;
                pelix::internal::fillEventData(event, record);
                // The event's text is not NUL-terminated: this is its one copy.
                std::string text(event.getExtraMessage());
                record.extra_message = text.empty() ? nullptr : text.c_str();
                runHandlers(*shared, record, pass);
            });
        object->AddInternalEventHandler(std::move(bridge));
        registered = true;
        return PELIX_OK;
    });
}

void EventManager::c_event_callback(pelix_event* event, void* user) {
    if (event == nullptr || user == nullptr) {
        return;
    }
    auto* manager = static_cast<EventManager*>(user);
    const std::shared_ptr<State> target = manager->state;
    const std::shared_ptr<DeviceLife> life = std::atomic_load(&manager->link);
    // A C callback is handed no token: the pass of the device it runs in is
    // looked up. Called outside one, the handlers run unless the device is
    // destroyed.
    const DeviceLife::Pass* const pass = life ? life->CurrentPass() : nullptr;
    if (pass == nullptr && life && life->Retired()) {
        return;
    }
    pelix_event record = *event;
    char* text = nullptr;
    if (record.extra_message != nullptr) {
        // Without memory the handlers get the event without its text.
        text = strdup(record.extra_message);
        record.extra_message = text;
    }
    runHandlers(*target, record, pass);
    std::free(text);
}

pelix_error EventManager::GetLatestEvent(pelix_event& out) {
    if (handle == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    return useDevice(handle, link, PELIX_ERR_INVALID_HANDLE,
                     [&](orb_base_t* device) { return pelix_GetLatestEvent(device, &out); });
}

std::optional<pelix_event> EventManager::GetLatestEvent() {
    if (handle == nullptr) {
        return std::nullopt;
    }
    return useDevice(handle, link, std::optional<pelix_event>{}, [&](orb_base_t* device) {
        pelix_event record{};
        if (pelix_GetLatestEvent(device, &record) != PELIX_OK) {
            return std::optional<pelix_event>{};
        }
        return std::optional<pelix_event>{record};
    });
}

std::vector<pelix_event> EventManager::GetEvents() {
    if (handle == nullptr) {
        return {};
    }
    return useDevice(handle, link, std::vector<pelix_event>{}, [&](orb_base_t* device) {
        pelix_event records[kMaxEventsPerCall];
        int count = 0;
        if (pelix_GetEvents(device, records, kMaxEventsPerCall, &count) != PELIX_OK || count <= 0) {
            return std::vector<pelix_event>{};
        }
        const auto n = static_cast<std::size_t>(std::min(count, kMaxEventsPerCall));
        return std::vector<pelix_event>(records, records + n);
    });
}

}  // namespace pelix::managers
