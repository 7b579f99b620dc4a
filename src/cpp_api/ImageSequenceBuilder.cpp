/*
 * Sends the builder's image sequence once, to its zone if one is set and otherwise to its group,
 * through the C interface. A builder without a device handle is marked executed without sending,
 * so later executes do nothing.
 */
#include "pelix/builders.hpp"
#include "pelix/device.hpp"
#include "pelix/pelix.h"

namespace pelix::device {

void ImageSequenceBuilder::execute() {
    if (isExecuted()) {
        return;
    }
    validateTarget();
    orb_base_t* const handle = parentDevice != nullptr ? parentDevice->GetCBasePtr() : nullptr;
    if (handle == nullptr) {
        markExecuted();
        return;
    }
    if (hasZone()) {
        pelix_SetImageSequence(handle, getZoneId()->c_str(), imageSequenceId.c_str(), color,
                               setColor, oneShot);
    } else {
        pelix_SetGroupImageSequence(handle, getGroupId()->c_str(), imageSequenceId.c_str(), color,
                                    setColor, oneShot);
    }
    markExecuted();
}

}  // namespace pelix::device
