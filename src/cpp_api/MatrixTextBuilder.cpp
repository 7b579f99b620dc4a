/*
 * Sends the builder's text with all its styling once, to its zone if one is set and otherwise to
 * its group, through the C interface.
 */
#include <cstdint>
#include <stdexcept>
#include <string>

#include "device/MatrixCommander.hpp"
#include "pelix/builders.hpp"
#include "pelix/device.hpp"
#include "pelix/pelix.h"

namespace pelix::device {

void MatrixTextBuilder::execute() {
    if (isExecuted()) {
        return;
    }
    validateTarget();
    // A builder with no parent device or no handle is marked done without sending, so it never
    // retries.
    orb_base_t* const handle = parentDevice != nullptr ? parentDevice->GetCBasePtr() : nullptr;
    if (handle == nullptr) {
        markExecuted();
        return;
    }
    const auto delayMs = static_cast<std::uint32_t>(delay.count());
    const pelix_error result =
        hasZone() ? pelix_SetTextAdvanced(handle, getZoneId()->c_str(), text.c_str(), color,
                                          scrollDirection, delayMs, oneShot, backgroundColor, font,
                                          align, flags, yOffset)
                  : pelix_SetGroupTextAdvanced(handle, getGroupId()->c_str(), text.c_str(), color,
                                               scrollDirection, delayMs, oneShot, backgroundColor,
                                               font, align, flags, yOffset);
    // A connected device refused the text as too long; the caller may shorten
    // it and execute again.
    constexpr std::size_t kLimit = internal::MatrixCommander::kMaxTextLength;
    // Only an invalid-argument result on text longer than the limit throws, and this leaves the
    // builder unexecuted. Every other result, other failures included, marks the builder executed.
    if (result == PELIX_ERR_INVALID_ARGUMENT && text.size() > kLimit) {
        throw std::length_error("Matrix text exceeds maximum length of " + std::to_string(kLimit) +
                                " characters");
    }
    markExecuted();
}

}  // namespace pelix::device
