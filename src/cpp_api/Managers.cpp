#include "pelix/managers.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "c_api/DeviceLink.hpp"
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

using pelix_c_sdk::internal::deviceBaseOf;
using pelix_c_sdk::internal::DeviceInternalBase;
using pelix_c_sdk::internal::DeviceLink;
using pelix_c_sdk::internal::internalOf;

constexpr int kMaxEventsPerCall = 64;

int clampTimeout(std::uint32_t timeoutMs) {
    return static_cast<int>(std::min<std::uint32_t>(timeoutMs, INT_MAX));
}

// The link of the device behind the handle: kept from the first call (or
// the constructor) that finds a device there; null while none was found.
// Calls may come from several threads, hence the atomic access.
std::shared_ptr<DeviceLink> bind(orb_base_t* handle, std::shared_ptr<DeviceLink>& link) {
    std::shared_ptr<DeviceLink> bound = std::atomic_load(&link);
    if (!bound) {
        if (DeviceInternalBase* object = internalOf(handle)) {
            bound = object->DependentsLink();
            std::atomic_store(&link, bound);
        }
    }
    return bound;
}

// f() with the device held, `gone` once it has been destroyed. Without a
// device found yet, f() runs as it is and answers for the empty handle.
template <typename R, typename F>
R useDevice(orb_base_t* handle, std::shared_ptr<DeviceLink>& link, R gone, F&& f) {
    const std::shared_ptr<DeviceLink> bound = bind(handle, link);
    if (!bound) {
        return f();
    }
    return bound->Use(std::move(gone), std::forward<F>(f));
}

// Receive thread (or the caller of c_event_callback), no library lock held:
// every handler in order with the same record.
void runHandlers(EventManager::State& state, const pelix_event& record) {
    std::vector<EventManager::EventHandler> handlers;
    {
        std::lock_guard<std::mutex> lock(state.handlersMutex);
        handlers = state.handlers;
    }
    for (const EventManager::EventHandler& handler : handlers) {
        try {
            handler(record);
        } catch (...) {
            // A handler's failure is its own; the others still hear the event.
        }
    }
}

}  // namespace

// ---- ConfigManager ----

ConfigManager::ConfigManager(orb_base_t* handle) : handle(handle) {
    bind(handle, link);
}

pelix_error ConfigManager::RequestConfig(std::string& out, std::uint32_t timeoutMs) {
    return useDevice(handle, link, PELIX_ERR_INVALID_HANDLE, [&] {
        pelix::internal::BasePelixDevice* device = deviceBaseOf(handle);
        if (device == nullptr) {
            return PELIX_ERR_INVALID_ARGUMENT;
        }
        return device->RequestConfig(out, clampTimeout(timeoutMs)) ? PELIX_OK : PELIX_ERR_TIMEOUT;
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
    return useDevice(handle, link, PELIX_ERR_INVALID_HANDLE,
                     [&] { return pelix_ApplyConfig(handle, config.data(), config.size()); });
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
    return useDevice(handle, link, PELIX_ERR_INVALID_HANDLE, [&] {
        {
            std::lock_guard<std::mutex> lock(state->handlersMutex);
            state->handlers.push_back(std::move(handler));
        }
        if (registered) {
            return PELIX_OK;
        }
        DeviceInternalBase* object = internalOf(handle);
        if (object == nullptr) {
            return PELIX_ERR_INVALID_ARGUMENT;
        }
        // An internal handler rather than a C callback: the device then owns
        // a reference to the state, which a C user pointer could not give it.
        std::shared_ptr<State> shared = state;
        auto bridge = std::make_shared<pelix::internal::Eventing::EventHandler>(
            [shared = std::move(shared)](const pelix::internal::Eventing::Event& event) {
                pelix_event record;
                pelix::internal::fillEventData(event, record);
                // The event's text is not NUL-terminated: this is its one copy.
                std::string text(event.getExtraMessage());
                record.extra_message = text.empty() ? nullptr : text.c_str();
                runHandlers(*shared, record);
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
    const std::shared_ptr<State> target = static_cast<EventManager*>(user)->state;
    pelix_event record = *event;
    char* text = nullptr;
    if (record.extra_message != nullptr) {
        // Without memory the handlers get the event without its text.
        text = strdup(record.extra_message);
        record.extra_message = text;
    }
    runHandlers(*target, record);
    std::free(text);
}

pelix_error EventManager::GetLatestEvent(pelix_event& out) {
    if (handle == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    return useDevice(handle, link, PELIX_ERR_INVALID_HANDLE,
                     [&] { return pelix_GetLatestEvent(handle, &out); });
}

std::optional<pelix_event> EventManager::GetLatestEvent() {
    if (handle == nullptr) {
        return std::nullopt;
    }
    return useDevice(handle, link, std::optional<pelix_event>{}, [&] {
        pelix_event record{};
        if (pelix_GetLatestEvent(handle, &record) != PELIX_OK) {
            return std::optional<pelix_event>{};
        }
        return std::optional<pelix_event>{record};
    });
}

std::vector<pelix_event> EventManager::GetEvents() {
    if (handle == nullptr) {
        return {};
    }
    return useDevice(handle, link, std::vector<pelix_event>{}, [&] {
        pelix_event records[kMaxEventsPerCall];
        int count = 0;
        if (pelix_GetEvents(handle, records, kMaxEventsPerCall, &count) != PELIX_OK || count <= 0) {
            return std::vector<pelix_event>{};
        }
        const auto n = static_cast<std::size_t>(std::min(count, kMaxEventsPerCall));
        return std::vector<pelix_event>(records, records + n);
    });
}

}  // namespace pelix::managers
