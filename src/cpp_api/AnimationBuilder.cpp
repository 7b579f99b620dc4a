/*
 * Gives the default colour and delay of an animation from its instance record, with fixed
 * fallbacks when there is none, and sends a built animation to the C API once, for a zone or a
 * group.
 */
#include <cstdint>

#include "animation/AnimationInstance.hpp"
#include "pelix/builders.hpp"
#include "pelix/device.hpp"
#include "pelix/pelix.h"

namespace pelix::device {
namespace {

// Returned by defaultColor and defaultDelay when GetAnimationInstance finds no record.
constexpr pelix_color kFallbackColor{0, 0, 240};
constexpr std::chrono::milliseconds kFallbackDelay{250};

}  // namespace

pelix_color AnimationBuilder::defaultColor(led::Animation animation) {
    const internal::Animation::AnimationInstance* record = led::GetAnimationInstance(animation);
    if (record == nullptr) {
        return kFallbackColor;
    }
    return pelix_color{record->color.r, record->color.g, record->color.b};
}

std::chrono::milliseconds AnimationBuilder::defaultDelay(led::Animation animation) {
    const internal::Animation::AnimationInstance* record = led::GetAnimationInstance(animation);
    if (record == nullptr) {
        return kFallbackDelay;
    }
    return std::chrono::milliseconds(record->delayMs);
}

void AnimationBuilder::execute() {
    if (isExecuted()) {
        return;
    }
    validateTarget();
    orb_base_t* const handle = parentDevice != nullptr ? parentDevice->GetCBasePtr() : nullptr;
    // Without a device handle nothing is sent, yet the builder is still marked executed, so a
    // later execute returns at once.
    if (handle == nullptr) {
        markExecuted();
        return;
    }
    const auto delayMs = static_cast<std::uint32_t>(delay.count());
    const int id = led::to_c_animation(animation);
    // A zone target takes precedence; only without one is the group id used.
    if (hasZone()) {
        pelix_SetAnimation(handle, getZoneId()->c_str(), id, color, delayMs, reversed, oneShot);
    } else {
        pelix_SetGroupAnimation(handle, getGroupId()->c_str(), id, color, delayMs, reversed,
                                oneShot);
    }
    markExecuted();
}

}  // namespace pelix::device
