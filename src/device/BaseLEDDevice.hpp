#pragma once

// The LED side of a device: its LED and matrix commanders, and the operation
// through which their records leave the device.

#include <cstdint>
#include <memory>

#include "device/LEDCommander.hpp"
#include "device/MatrixCommander.hpp"

namespace pelix::internal {

class ILEDDevice {
  public:
    virtual ~ILEDDevice() {}
    virtual LEDCommander& GetLEDCommander() = 0;
    virtual const LEDCommander& GetLEDCommander() const = 0;
    virtual MatrixCommander& GetMatrixCommander() = 0;
    virtual const MatrixCommander& GetMatrixCommander() const = 0;
};

// The getters require InitializeLEDCommanders to have run (every core runs
// it in its constructor). The commanders are stateless, so the getters and
// the commanders may be used from any thread.
class BaseLEDDevice : public ILEDDevice {
  public:
    BaseLEDDevice() = default;
    BaseLEDDevice(const BaseLEDDevice&) = delete;
    BaseLEDDevice& operator=(const BaseLEDDevice&) = delete;

    LEDCommander& GetLEDCommander() override { return *ledCommander; }
    const LEDCommander& GetLEDCommander() const override { return *ledCommander; }
    MatrixCommander& GetMatrixCommander() override { return *matrixCommander; }
    const MatrixCommander& GetMatrixCommander() const override { return *matrixCommander; }

    // Sends one LED command record of `length` bytes (the record's first byte
    // is its type).
    virtual void SendLEDCommand(const void* record, std::uint32_t length) = 0;

  protected:
    // Makes both commanders, each with its own copy of the send function,
    // replacing any earlier ones.
    void InitializeLEDCommanders(const LEDCommandSendFunction& sendFunction);

  private:
    std::unique_ptr<LEDCommander> ledCommander;
    std::unique_ptr<MatrixCommander> matrixCommander;
};

}  // namespace pelix::internal
