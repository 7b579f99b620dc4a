// The Orbline model: owns a C handle of its model from construction to
// destruction.

#include <stdexcept>

#include "pelix/device.hpp"
#include "pelix/pelix.h"

namespace pelix::device {

Orbline::Orbline() {
    orb_base_t* created = nullptr;
    const pelix_error result = pelix_CreateOrblineAlloc(&created);
    if (result != PELIX_OK) {
        throw std::runtime_error(Pelix_ErrorString(result));
    }
    handle = created;
    ownsHandle = true;
    SetCBasePtr(handle);
}

// Disconnects and frees the handle before the base clears the C++ state, so
// a notification raised meanwhile still finds the connection-state callback.
Orbline::~Orbline() {
    if (ownsHandle && handle != nullptr) {
        ReleaseHandle(handle, &pelix_DestroyOrblineAlloc);
    }
    handle = nullptr;
    SetCBasePtr(nullptr);
}

void Orbline::SetAutoPollEvents(bool enable) {
    BaseOrblineVariant::SetAutoPollEvents(enable);
}

void Orbline::RestartDevice(std::uint32_t delayMs) {
    if (orb_base_t* const current = GetCBasePtr()) {
        pelix_RestartDevice(current, delayMs);
    }
}

}  // namespace pelix::device
