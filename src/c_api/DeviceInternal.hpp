#pragma once

// The object behind a C device handle: a device-model core joined with the
// interface that the C functions call, plus the C side's state (event
// callbacks, internal event handlers, the connection-state callback and the
// module callbacks).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "c_api/SerialIOAdapter.hpp"
#include "device/BaseOrblineCore.hpp"
#include "device/BasePelixDevice.hpp"
#include "device/DeviceLife.hpp"
#include "device/Event.hpp"
#include "device/GlowmastCore.hpp"
#include "device/ISerialIO.hpp"
#include "device/OrblineCore.hpp"
#include "foundation/Check.hpp"
#include "pelix/event.hpp"
#include "pelix/pelix_types.h"

namespace pelix_c_sdk::internal {

using InternalEvent = pelix::internal::Eventing::Event;
using InternalEventHandler = pelix::internal::Eventing::EventHandler;
// The C event callbacks with their user pointers, in the order of registration.
using EventHandlerList = std::vector<std::pair<pelix_event_callback, void*>>;
// Turns one received event into calls of the C callbacks.
using DispatchFunction = std::function<void(const InternalEvent&, const EventHandlerList&)>;

#if PELIX_CHECKED_BUILD
// Tests only, built into the checked builds alone: a function run between a
// callback's check that its device lives and the call, to widen that window;
// null (the default) runs none. Any thread.
void SetCallbackWindowHookForTesting(void (*hook)());
void widenCallbackWindowForTesting();
#else
inline void widenCallbackWindowForTesting() {}
#endif

// The modules tables of the two models (the create functions put their
// addresses into the handles).
extern const orb_vtable_t kOrblineVtable;
extern const orb_vtable_t kGlowmastVtable;

// What every C function may ask of the object behind a handle. It owns the
// object's life: its teardown disconnects, reports false for a disconnect,
// and deletes the object.
class DeviceInternalBase : public pelix::internal::LifeOwner {
  public:
    // A life of its own, and a handle record without a module table.
    DeviceInternalBase()
        : DeviceInternalBase(std::make_shared<pelix::internal::DeviceLife>(), nullptr) {}
    // The life of the core the object is made of, and its model's table.
    DeviceInternalBase(std::shared_ptr<pelix::internal::DeviceLife> life, const orb_vtable_t* table)
        : life(std::move(life)), ownHandle{this, table} {
        this->life->SetOwner(this);
    }
    // The most derived class ends the life first, before its own parts go;
    // this is for an object whose most derived class is this one (a stand-in
    // in tests), and does nothing after the first.
    ~DeviceInternalBase() override { life->EndOfObject(); }
    DeviceInternalBase(const DeviceInternalBase&) = delete;
    DeviceInternalBase& operator=(const DeviceInternalBase&) = delete;

    // The one account of who uses the object (see DeviceLife): C calls that
    // may reach application code, passes, direct-LED objects, managers and
    // the C++ classes enter it, and the handle's destroy ends it.
    const std::shared_ptr<pelix::internal::DeviceLife>& Life() const { return life; }
    // A handle record of the object's own, for the dependents' calls: they
    // never read the application's handle, which a destroy empties.
    orb_base_t* OwnHandle() { return &ownHandle; }
    const orb_base_t* OwnHandle() const { return &ownHandle; }

    void CancelRequestsForLife(const char*, bool) noexcept override {}
    void DisconnectForLife(bool notify) noexcept override {
        try {
            Disconnect();
        } catch (...) {
            // Reported as done: the stream is gone or the destructor drops it.
        }
        if (!notify) {
            return;
        }
        try {
            pelix::internal::DeviceLife::InPass(life, pelix::internal::DeviceLife::Stretch::Pass,
                                                [&](const pelix::internal::DeviceLife::Pass& pass) {
                                                    NotifyConnectionState(pass, false);
                                                });
        } catch (...) {
            // The callback's failure is its own.
        }
    }
    void FreeForLife() noexcept override { delete this; }

    // Only the create functions call it, before the device can receive events.
    virtual void SetDispatchFunction(DispatchFunction dispatch) = 0;
    // Appends; a pair added twice is called twice. There is no removal.
    virtual void AddEventHandler(pelix_event_callback callback, void* user) = 0;
    // An empty pointer is ignored.
    virtual void AddInternalEventHandler(std::shared_ptr<InternalEventHandler> handler) = 0;
    virtual bool IsConnected() const = 0;
    virtual void Disconnect() = 0;
    // Runs the connection-state callback: only inside a pass of the object.
    virtual void NotifyConnectionState(const pelix::internal::DeviceLife::Pass& pass,
                                       bool connected) = 0;
    virtual std::optional<pelix::Event> GetLatestEvent() const = 0;
    // The device's status, -1 when it has none; nothing for NULL.
    virtual void GetDeviceHealth(pelix_status* status) const = 0;
    // Nothing when either pointer is NULL.
    virtual void GetConnectionStatus(bool* connected, bool* enabled) const = 0;
    virtual void SendConfigurationInternal(const std::uint8_t* data, std::uint32_t length) = 0;
    // A NULL callback switches the notification off. `keep` (may be empty)
    // is what `user` points into: held with the callback, and by every
    // notification under way, so it lives as long as a notification may
    // reach it; it goes with the object at the latest.
    virtual void SetConnectionStateCallback(pelix_connection_state_callback callback, void* user,
                                            std::shared_ptr<void> keep = nullptr) = 0;
    // At destroy: the module callbacks are forgotten, so no later record of
    // a poll under way reaches them.
    virtual void DropModuleCallbacks() {}

  private:
    std::shared_ptr<pelix::internal::DeviceLife> life;
    orb_base_t ownHandle;
};

// A device-model core seen through DeviceInternalBase.
//
// Threads: OnEvent and OnEventInPass run on the receive thread; everything
// else on application threads. handlersMutex and connectionMutex are never
// held together, and no callback (connection-state callback, internal handler,
// dispatch function, C callback) runs while either is held: what it needs is
// copied under the mutex first. So a replaced connection-state callback may
// still run once after its replacement returned.
template <typename Core>
class OrblineInternalBase : public Core,
                            public DeviceInternalBase,
                            private pelix::internal::PassEventReceiver {
  public:
    using DeviceInternalBase::Life;

    // `table` is the model's module table, for the handle GetBasePtr answers.
    explicit OrblineInternalBase(const orb_vtable_t* table)
        : DeviceInternalBase(Core::Life(), table) {
        Core::SetPassEventReceiver(this);
    }

    // Disconnects while every field still exists, so that a delivery on the
    // receive thread never reaches a half-destroyed object. Ends the life
    // first for an object of this class itself; after the most derived
    // class's end it does nothing.
    ~OrblineInternalBase() override {
        Life()->EndOfObject();
        disconnectAtEnd();
        Core::SetPassEventReceiver(nullptr);
    }

    void CancelRequestsForLife(const char* reason, bool forGood) noexcept override {
        try {
            pelix::internal::BasePelixDevice::CancelRequests(reason, forGood);
        } catch (...) {
            // Only a failing allocation gets here; the requests time out.
        }
    }

    OrblineInternalBase(const OrblineInternalBase&) = delete;
    OrblineInternalBase& operator=(const OrblineInternalBase&) = delete;

    void Disconnect() override { Core::Disconnect(); }
    // A destructor's disconnect: nothing may leave it.
    void disconnectAtEnd() noexcept {
        try {
            Disconnect();
        } catch (...) {
            // What a failure left of the link goes with the core's destructor.
        }
    }
    bool IsConnected() const override { return Core::IsConnected(); }

    // Receive thread: the connection-state callback first (Connected and
    // Disconnected events), then the internal handlers, then the C callbacks,
    // each started through the receive pass the event arrived in, so none
    // starts once the device's destroy has returned. A handler added
    // meanwhile is called from the next event on. Outside a pass (an event
    // handed in directly) no callback runs.
    void OnEvent(const InternalEvent& event) override { Core::OnEvent(event); }
    void OnEventInPass(const InternalEvent& event,
                       const pelix::internal::DeviceLife::Pass& pass) final {
        Core::OnEvent(event);
        if (event.header.type == PELIX_EVENT_CONNECTED) {
            NotifyConnectionState(pass, true);
        } else if (event.header.type == PELIX_EVENT_DISCONNECTED) {
            NotifyConnectionState(pass, false);
        }
        std::vector<std::shared_ptr<InternalEventHandler>> internal;
        EventHandlerList handlers;
        DispatchFunction dispatch;
        {
            std::lock_guard<std::mutex> lock(handlersMutex);
            internal = internalHandlers;
            handlers = eventHandlers;
            dispatch = dispatchFunction;
        }
        for (const auto& handler : internal) {
            if (!pass.Run([&] { handler->Handle(event); })) {
                return;
            }
        }
        if (!dispatch) {
            return;
        }
        EventHandlerList one(1);
        for (const auto& handler : handlers) {
            one[0] = handler;
            if (!pass.Run(
                    [] {
                        widenCallbackWindowForTesting();
                        return true;
                    },
                    [&] { dispatch(event, one); })) {
                return;
            }
        }
    }

    // A handle record of the object's own, pointing at this object and its
    // model's table; it is not the application's handle.
    orb_base_t* GetBasePtr() override { return OwnHandle(); }
    const orb_base_t* GetBasePtr() const override { return OwnHandle(); }

    void SetDispatchFunction(DispatchFunction dispatch) override {
        std::lock_guard<std::mutex> lock(handlersMutex);
        dispatchFunction = std::move(dispatch);
    }

    void AddEventHandler(pelix_event_callback callback, void* user) override {
        std::lock_guard<std::mutex> lock(handlersMutex);
        eventHandlers.emplace_back(callback, user);
    }

    void AddInternalEventHandler(std::shared_ptr<InternalEventHandler> handler) override {
        if (!handler) {
            return;
        }
        std::lock_guard<std::mutex> lock(handlersMutex);
        internalHandlers.push_back(std::move(handler));
    }

    void NotifyConnectionState(const pelix::internal::DeviceLife::Pass& pass,
                               bool connected) override {
        NotifyConnectionStateImpl(pass, connected);
    }

    std::optional<pelix::Event> GetLatestEvent() const override { return Core::GetLatestEvent(); }

    void GetDeviceHealth(pelix_status* status) const override {
        if (status == nullptr) {
            return;
        }
        // Every 32-bit value is a pelix_status, also those beyond the known ones.
        *status = static_cast<pelix_status>(pelix::internal::BasePelixDevice::GetCurrentStatus());
    }

    void GetConnectionStatus(bool* connected, bool* enabled) const override {
        if (connected == nullptr || enabled == nullptr) {
            return;
        }
        *connected = IsConnected();
        *enabled = false;
        const std::optional<pelix::Event> latest = GetLatestEvent();
        if (latest && latest->getType() == PELIX_EVENT_HEARTBEAT) {
            // The heartbeat's `enabled` byte (offset 8 of the C record).
            *enabled = latest->getData()[4] != 0;
        }
    }

    void SendConfigurationInternal(const std::uint8_t* data, std::uint32_t length) override {
        pelix::internal::BasePelixDevice::SendConfiguration(data, length);
    }

    void SetConnectionStateCallback(pelix_connection_state_callback callback, void* user,
                                    std::shared_ptr<void> keep = nullptr) override {
        {
            std::lock_guard<std::mutex> lock(connectionMutex);
            connectionCallback = callback;
            connectionUserData = user;
            connectionKeep.swap(keep);
        }
        // The replaced one goes here, or with the last notification holding it.
    }

    // Inside a pass (the receive pass, or the false notification's), so
    // whatever the callback reads lives until it returns; started through
    // it, so not once the device's destroy has returned.
    void NotifyConnectionStateImpl(const pelix::internal::DeviceLife::Pass& pass, bool connected) {
        pelix_connection_state_callback callback;
        void* user;
        std::shared_ptr<void> keep;
        {
            std::lock_guard<std::mutex> lock(connectionMutex);
            callback = connectionCallback;
            user = connectionUserData;
            keep = connectionKeep;
        }
        if (callback != nullptr) {
            pass.Run(
                [] {
                    widenCallbackWindowForTesting();
                    return true;
                },
                [&] { callback(connected, user); });
        }
    }

    // Owner's thread; blocks for the handshake. A device that counts as
    // connected is disconnected first. Throws only before the device takes
    // the adapter, and then leaves the stream behind it open (the adapter
    // lets it go): it is still the caller's. Once taken, the device owns the
    // adapter whatever the outcome; on false it has already disconnected and
    // destroyed it, which closed the stream.
    bool ConnectWithAdapter(std::unique_ptr<pelix::internal::SerialIOAdapter> adapter) {
        try {
            // Asked first: the cancellation ends the connection too.
            const bool wasConnected = IsConnected();
            // The stream they wait on is being replaced.
            pelix::internal::BasePelixDevice::CancelRequests(pelix::internal::kReconnecting, false);
            if (wasConnected) {
                Disconnect();
            }
        } catch (...) {
            adapter->Disown();
            throw;
        }
        try {
            return pelix::internal::BasePelixDevice::Connect(adapter.release());
        } catch (...) {
            // Whatever the device made of the stream goes with the link.
            try {
                Disconnect();
            } catch (...) {
                // The stream goes with the device at the latest.
            }
            return false;
        }
    }

    Core& device() { return *this; }
    const Core& device() const { return *this; }

  private:
    std::mutex handlersMutex;
    EventHandlerList eventHandlers;
    std::vector<std::shared_ptr<InternalEventHandler>> internalHandlers;
    DispatchFunction dispatchFunction;
    std::mutex connectionMutex;
    pelix_connection_state_callback connectionCallback = nullptr;
    void* connectionUserData = nullptr;
    std::shared_ptr<void> connectionKeep;
};

extern template class OrblineInternalBase<pelix::internal::OrblineCore>;
extern template class OrblineInternalBase<pelix::internal::GlowmastCore>;

// One module registration of the C interface.
struct ModuleCallbackEntry {
    std::string moduleName;
    pelix_module_data_callback callback = nullptr;
    void* userData = nullptr;
};

// The C module callbacks of one device, at most one per name, in the order
// of first registration. Any thread; callbacks run on the polling thread
// with no lock held.
class ModuleState {
  public:
    // Replaces the callback and user pointer of an entry of that name (which
    // keeps its place), or appends one. Always true.
    bool Register(const char* moduleId, pelix_module_data_callback callback, void* user);
    // Whether an entry was removed.
    bool Unregister(const char* moduleId);
    // Removes every entry.
    void Clear();
    // Hands each record queued for a registered module when its turn comes
    // to the module's callback, oldest first, skipping empty ones. Each
    // record leaves the queue in the step that starts its callback
    // (Pass::Run), after the check that the entry is still registered as it
    // was: no callback starts once the device's destroy, or the entry's
    // unregistration or replacement followed by AwaitCallbackStarts, has
    // returned, and the records not yet handed over stay queued, in order,
    // for the next poll. Modules without an entry keep their records.
    void Deliver(pelix::internal::BasePelixDevice& device,
                 const pelix::internal::DeviceLife::Pass& pass) const;

  private:
    bool isRegistered(const ModuleCallbackEntry& entry) const;

    std::vector<ModuleCallbackEntry> entries;
    mutable std::mutex entriesMutex;
};

// The object behind a handle of one model: the template over the model's
// core, with the C module callbacks and the module-polling switch. The two
// models differ only in their core and module table.
template <typename Core, const orb_vtable_t* Table>
class ModelInternal : public OrblineInternalBase<Core> {
  public:
    // The handle is what the object is made for; nothing of it is kept.
    explicit ModelInternal(orb_base_t*) : OrblineInternalBase<Core>(Table) {}
    // The life ends before anything of the object goes (the module state
    // included), so a stretch under way on another thread, such as a module
    // poll, finishes on a whole object; then the link goes.
    ~ModelInternal() override {
        this->Life()->EndOfObject();
        this->disconnectAtEnd();
    }
    ModelInternal(const ModelInternal&) = delete;
    ModelInternal& operator=(const ModelInternal&) = delete;

    // Both return once no callback of the entry they replaced or removed
    // can start any more (one already started may still run).
    bool RegisterModuleCallback(const char* moduleId, pelix_module_data_callback callback,
                                void* user) {
        const bool registered = moduleState.Register(moduleId, callback, user);
        this->Life()->AwaitCallbackStarts();
        return registered;
    }
    bool UnregisterModuleCallback(const char* moduleId) {
        const bool removed = moduleState.Unregister(moduleId);
        this->Life()->AwaitCallbackStarts();
        return removed;
    }
    // The C layer's own switch; the module device base's is left alone.
    void SetModulePollingEnabled(bool enabled) override { modulePolling = enabled; }
    // Calling thread (pelix_PollModules's table slot, or a caller of the
    // module device base), as a pass of its own whose token the delivery is
    // handed; nothing while the device does not count as connected or
    // polling is off.
    void PollModules() override {
        if (!this->IsConnected() || !modulePolling) {
            return;
        }
        pelix::internal::DeviceLife::InPass(this->Life(),
                                            pelix::internal::DeviceLife::Stretch::Pass,
                                            [&](const pelix::internal::DeviceLife::Pass& pass) {
                                                moduleState.Deliver(*this, pass);
                                            });
    }
    void DropModuleCallbacks() override { moduleState.Clear(); }

  private:
    ModuleState moduleState;
    std::atomic<bool> modulePolling{true};
};

using OrblineInternal = ModelInternal<pelix::internal::OrblineCore, &kOrblineVtable>;
using GlowmastInternal = ModelInternal<pelix::internal::GlowmastCore, &kGlowmastVtable>;

extern template class ModelInternal<pelix::internal::OrblineCore, &kOrblineVtable>;
extern template class ModelInternal<pelix::internal::GlowmastCore, &kGlowmastVtable>;

}  // namespace pelix_c_sdk::internal
