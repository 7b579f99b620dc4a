#pragma once

// Turns the LED operations on a zone or a group into LED command records and
// hands each record to the send function given at construction. The
// commanders hold no mutable state, so any thread may call them at any time;
// whether records may be sent concurrently is the send function's matter.

#include <chrono>
#include <functional>
#include <string_view>

#include "pelix/animation.hpp"
#include "protocol/LEDCommandTypes.hpp"

namespace pelix::internal {

using LEDCommandSendFunction = std::function<void(Command::LED::LEDCommand&)>;

// Colours, built-in animations and animation sequences.
class LEDCommander {
  public:
    explicit LEDCommander(LEDCommandSendFunction sendFunction);

    // Every operation sends one record and returns it as it was sent.
    Command::LED::LEDCommand SetColor(std::string_view zone,
                                      Command::LED::AnimationColor color) const;
    Command::LED::LEDCommand SetGroupColor(std::string_view group,
                                           Command::LED::AnimationColor color) const;

    // A delay travels as the low 16 bits of its millisecond count. A value
    // without a public name is sent as the animation "None".
    Command::LED::LEDCommand SetAnimation(std::string_view zone, pelix::led::Animation animation,
                                          Command::LED::AnimationColor color,
                                          std::chrono::milliseconds delay, bool reversed,
                                          bool oneShot) const;
    Command::LED::LEDCommand SetGroupAnimation(std::string_view group,
                                               pelix::led::Animation animation,
                                               Command::LED::AnimationColor color,
                                               std::chrono::milliseconds delay, bool reversed,
                                               bool oneShot) const;

    Command::LED::LEDCommand SetAnimationSequence(std::string_view zone,
                                                  std::string_view sequence) const;
    Command::LED::LEDCommand SetGroupAnimationSequence(std::string_view group,
                                                       std::string_view sequence) const;

  private:
    Command::LED::LEDCommand animation(Command::LED::LEDCommandType type, std::string_view target,
                                       pelix::led::Animation animation,
                                       Command::LED::AnimationColor color,
                                       std::chrono::milliseconds delay, bool reversed,
                                       bool oneShot) const;
    Command::LED::LEDCommand sequence(Command::LED::LEDCommandType type, std::string_view target,
                                      std::string_view sequence) const;
    Command::LED::LEDCommand send(Command::LED::LEDCommand& record) const;

    LEDCommandSendFunction sendFunction;
};

// Wire form of a millisecond duration: its low 16 bits (70000 ms -> 4464).
std::uint16_t toWireDelay(std::chrono::milliseconds delay);

}  // namespace pelix::internal
