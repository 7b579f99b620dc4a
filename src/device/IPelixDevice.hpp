#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "device/ISerialIO.hpp"
#include "device/Response.hpp"
#include "pelix/export.h"
#include "pelix/pelix_types.h"

namespace pelix::internal {

// The link to one device over one byte stream. Marked for export only so
// that the exported device base may derive from it; the linker script keeps
// its own symbols local.
class PELIX_API IPelixDevice {
  public:
    virtual ~IPelixDevice() {}
    // Takes ownership of the stream, whatever the outcome.
    virtual bool Connect(ISerialIO* io) = 0;
    virtual void Disconnect() = 0;
    virtual bool IsConnected() const = 0;
    virtual void Restart(std::uint32_t delayMs) = 0;
    virtual orb_base_t* GetBasePtr() = 0;
    virtual const orb_base_t* GetBasePtr() const = 0;
    virtual std::optional<Response::ResponseHandshakeInfo> GetLatestHandshake() const = 0;
    virtual bool Initialize() = 0;
    virtual bool RequestConfig(std::string& out, int timeoutMs) = 0;
};

}  // namespace pelix::internal
