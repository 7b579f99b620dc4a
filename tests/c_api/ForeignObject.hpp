#pragma once

// An object behind a handle that is of neither device model, and that says
// whether it is connected as it is told.

#include <cstdint>
#include <memory>
#include <optional>

#include "c_api/DeviceInternal.hpp"
#include "pelix/pelix_types.h"

namespace pelix::test {

class ForeignObject final : public pelix_c_sdk::internal::DeviceInternalBase {
  public:
    explicit ForeignObject(bool connected) : connected(connected) {}

    void SetDispatchFunction(pelix_c_sdk::internal::DispatchFunction) override {}
    void AddEventHandler(pelix_event_callback, void*) override {}
    void AddInternalEventHandler(
        std::shared_ptr<pelix_c_sdk::internal::InternalEventHandler>) override {}
    bool IsConnected() const override { return connected; }
    void Disconnect() override {}
    void NotifyConnectionState(const pelix::internal::DeviceLife::Pass&, bool) override {}
    std::optional<pelix::Event> GetLatestEvent() const override { return std::nullopt; }
    void GetDeviceHealth(pelix_status*) const override {}
    void GetConnectionStatus(bool*, bool*) const override {}
    void SendConfigurationInternal(const std::uint8_t*, std::uint32_t) override {}
    void SetConnectionStateCallback(pelix_connection_state_callback, void*,
                                    std::shared_ptr<void>) override {}

    // A handle that holds this object (not owned by the handle).
    orb_base_t handle() {
        return orb_base_t{static_cast<pelix_c_sdk::internal::DeviceInternalBase*>(this), nullptr};
    }

    bool connected;
};

}  // namespace pelix::test
