#pragma once

// The complete device object of the second model: LED side, device link and
// module side, with event polling.

#include <cstdint>

#include "device/BaseModuleDevice.hpp"
#include "device/BaseOrblineCore.hpp"

namespace pelix::internal {

class GlowmastCore : public BaseOrblineCore, public BaseModuleDevice {
  public:
    GlowmastCore() = default;
    // Disconnects first (a no-op when not connected), so no received byte
    // reaches a device being destroyed, and the polling thread is joined.
    ~GlowmastCore() override;

    BasePelixDevice* GetModuleBasePtr() override { return this; }
    const BasePelixDevice* GetModuleBasePtr() const override { return this; }

    // Receive thread; the core itself keeps nothing beyond the event store.
    void OnEvent(const Eventing::Event&) override {}

    // A bare core is no C device handle; the C layer supplies one.
    orb_base_t* GetBasePtr() override { return nullptr; }
    const orb_base_t* GetBasePtr() const override { return nullptr; }

    void SetAutoPollEvents(bool enabled) { BaseOrblineCore::SetAutoPollEvents(enabled); }
};

}  // namespace pelix::internal
