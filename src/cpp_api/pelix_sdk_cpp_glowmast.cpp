// The Glowmast model: owns a C handle of its model from construction to
// destruction.

#include <stdexcept>

#include "pelix/device.hpp"
#include "pelix/pelix.h"

namespace pelix::device {

Glowmast::Glowmast() {
    orb_base_t* created = nullptr;
    const pelix_error result = pelix_CreateGlowmastAlloc(&created);
    if (result != PELIX_OK) {
        throw std::runtime_error(Pelix_ErrorString(result));
    }
    handle = created;
    ownsHandle = true;
    SetCBasePtr(handle);
}

// Disconnects and frees the handle before the base clears the C++ state, so
// a notification raised meanwhile still finds the connection-state callback.
Glowmast::~Glowmast() {
    if (ownsHandle && handle != nullptr) {
        ReleaseHandle(handle, &pelix_DestroyGlowmastAlloc);
    }
    handle = nullptr;
    SetCBasePtr(nullptr);
}

void Glowmast::SetAutoPollEvents(bool enable) {
    BaseOrblineVariant::SetAutoPollEvents(enable);
}

}  // namespace pelix::device
