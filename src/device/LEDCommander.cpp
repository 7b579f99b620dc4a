/*
 * Implements the zone and group LED operations. Each public method hashes its target name, and any
 * sequence name, with IDCreator. It then fills one LED command record through the Command::LED
 * fill helpers and passes it to send. send calls the send function when one is set and returns the
 * record. The animation and sequence helpers hold the shared steps, so a zone form and its group
 * form differ only in the command type.
 */
#include "device/LEDCommander.hpp"

#include <utility>

#include "animation/AnimationMap.hpp"
#include "foundation/IDCreator.hpp"

namespace pelix::internal {

using Command::LED::AnimationColor;
using Command::LED::LEDCommand;
using Command::LED::LEDCommandType;

// More examples: -1 ms -> 65535, 65536 ms -> 0.
std::uint16_t toWireDelay(std::chrono::milliseconds delay) {
    // Unsigned conversion keeps the low 16 bits, also of negative counts.
    return static_cast<std::uint16_t>(delay.count());
}

namespace {

// The id on the wire of an animation: the hash of its public name, or of
// "None" for a value without one.
std::uint16_t animationId(pelix::led::Animation animation) {
    // Every value missing from the map therefore shares the id of "None".
    const auto it = pelix::led::kAnimationMap.find(animation);
    return IDCreator::createId(it != pelix::led::kAnimationMap.end() ? it->second
                                                                     : std::string_view("None"));
}

}  // namespace

LEDCommander::LEDCommander(LEDCommandSendFunction sendFunction)
    : sendFunction(std::move(sendFunction)) {}

// The record is passed by reference, so any change the send function makes shows in the returned
// copy. Without a send function the record is still built and returned, unsent.
LEDCommand LEDCommander::send(LEDCommand& record) const {
    if (sendFunction) {
        sendFunction(record);
    }
    return record;
}

LEDCommand LEDCommander::SetColor(std::string_view zone, AnimationColor color) const {
    LEDCommand record;
    // Zone and group colour differ only in the command type and in which name is hashed.
    Command::LED::fillColor(record, LEDCommandType::SetColor, IDCreator::createId(zone), color);
    return send(record);
}

LEDCommand LEDCommander::SetGroupColor(std::string_view group, AnimationColor color) const {
    LEDCommand record;
    Command::LED::fillColor(record, LEDCommandType::SetColorGroup, IDCreator::createId(group),
                            color);
    return send(record);
}

LEDCommand LEDCommander::animation(LEDCommandType type, std::string_view target,
                                   pelix::led::Animation animation, AnimationColor color,
                                   std::chrono::milliseconds delay, bool reversed,
                                   bool oneShot) const {
    const std::uint16_t targetId = IDCreator::createId(target);
    const std::uint16_t id = animationId(animation);
    LEDCommand record;
    Command::LED::fillAnimation(record, type, targetId, id, color, toWireDelay(delay), reversed,
                                oneShot);
    return send(record);
}

LEDCommand LEDCommander::SetAnimation(std::string_view zone, pelix::led::Animation animation,
                                      AnimationColor color, std::chrono::milliseconds delay,
                                      bool reversed, bool oneShot) const {
    // this-> selects the private helper, which the parameter named animation hides here.
    return this->animation(LEDCommandType::SetAnimation, zone, animation, color, delay, reversed,
                           oneShot);
}

LEDCommand LEDCommander::SetGroupAnimation(std::string_view group, pelix::led::Animation animation,
                                           AnimationColor color, std::chrono::milliseconds delay,
                                           bool reversed, bool oneShot) const {
    // Same helper; only the command type differs from SetAnimation.
    return this->animation(LEDCommandType::SetAnimationGroup, group, animation, color, delay,
                           reversed, oneShot);
}

LEDCommand LEDCommander::sequence(LEDCommandType type, std::string_view target,
                                  std::string_view sequence) const {
    LEDCommand record;
    // Both names travel only as 16-bit hashes; the sequence text itself is not placed in the
    // record.
    Command::LED::fillAnimationSequence(record, type, IDCreator::createId(target),
                                        IDCreator::createId(sequence));
    return send(record);
}

LEDCommand LEDCommander::SetAnimationSequence(std::string_view zone,
                                              std::string_view sequence) const {
    // this-> again, because the parameter sequence hides the helper of the same name.
    return this->sequence(LEDCommandType::SetAnimationSequence, zone, sequence);
}

LEDCommand LEDCommander::SetGroupAnimationSequence(std::string_view group,
                                                   std::string_view sequence) const {
    return this->sequence(LEDCommandType::SetAnimationSequenceGroup, group, sequence);
}

}  // namespace pelix::internal
