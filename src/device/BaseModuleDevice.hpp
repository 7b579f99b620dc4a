#pragma once

// Sensor-module data by module name: the oldest queued record of a module on
// request, and per-module callbacks that a poll feeds.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "device/BasePelixDevice.hpp"
#include "pelix/export.h"

namespace pelix::internal {

using ModuleDataCallback = std::function<void(const std::vector<std::uint8_t>&)>;

// Marked for export only so that the exported module base may derive from
// it; the linker script keeps its own symbols local.
class PELIX_API IModuleDevice {
  public:
    virtual ~IModuleDevice() {}
    virtual int GetLatestModuleData(std::string_view name, std::vector<std::uint8_t>& out) = 0;
    virtual void RegisterModule(std::string_view name, ModuleDataCallback callback) = 0;
    virtual void SetModulePollingEnabled(bool enabled) = 0;
    virtual void PollModules() = 0;
};

// Threads: every operation may be called from any application thread. The
// registrations are guarded by a mutex of their own, which is never held
// while a callback runs; the module queues are the listener's and are
// guarded there, so records may arrive on the receive thread meanwhile.
// Callbacks run on the thread that calls PollModules.
class PELIX_API BaseModuleDevice : public IModuleDevice {
  public:
    BaseModuleDevice();
    ~BaseModuleDevice() override;
    BaseModuleDevice(const BaseModuleDevice&) = delete;
    BaseModuleDevice& operator=(const BaseModuleDevice&) = delete;

    // A pelix_error value: 1 for an empty name, 2 without a device, 4 when
    // nothing is queued for the module, 0 with out replaced by the oldest
    // queued record, which leaves the queue; later records stay queued.
    int GetLatestModuleData(std::string_view name, std::vector<std::uint8_t>& out) override;
    // Replaces any earlier callback under the name; there is no removal.
    void RegisterModule(std::string_view name, ModuleDataCallback callback) override;
    void SetModulePollingEnabled(bool enabled) override;
    // While polling is enabled, hands each registered module with a callable
    // callback its oldest queued record. Works on a snapshot of the
    // registrations, so a callback may register modules (they count from the
    // next poll). An exception from a callback ends the poll and reaches the
    // caller.
    void PollModules() override;

    // The device whose queues are read; null when there is none.
    virtual BasePelixDevice* GetModuleBasePtr() = 0;
    virtual const BasePelixDevice* GetModuleBasePtr() const = 0;

    // Calls the callback registered under the name, when there is a callable
    // one; otherwise does nothing.
    void InvokeModuleCallback(std::string_view name, const std::vector<std::uint8_t>& data);

  private:
    // Shared so that a snapshot keeps a callback alive, with its own state,
    // while a re-registration replaces it.
    using CallbackPtr = std::shared_ptr<ModuleDataCallback>;

    // Not exported: nothing outside the library can call it.
    __attribute__((visibility("hidden"))) CallbackPtr findCallback(std::string_view name) const;

    mutable std::mutex callbacksMutex;
    std::unordered_map<std::string, CallbackPtr> registeredModuleCallbacks;
    std::atomic<bool> modulePollingEnabled{false};
};

}  // namespace pelix::internal
