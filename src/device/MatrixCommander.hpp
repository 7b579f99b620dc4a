#pragma once

// Bitmaps, image sequences and texts on LED matrix zones, encoded as LED
// command records and handed to the send function given at construction.
// Stateless apart from that function: any thread may call it.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "device/LEDCommander.hpp"
#include "pelix/pelix_types.h"
#include "protocol/LEDCommandTypes.hpp"

namespace pelix::internal {

class MatrixCommander {
  public:
    // Longest text in bytes that a record can carry.
    static constexpr std::size_t kMaxTextLength = Command::LED::kMatrixTextCapacity;

    explicit MatrixCommander(LEDCommandSendFunction sendFunction);

    // Every operation sends one record and returns it as it was sent.
    Command::LED::LEDCommand SetBitmap(std::string_view zone, std::string_view bitmap,
                                       Command::LED::AnimationColor color, bool setColor,
                                       bool oneShot) const;
    Command::LED::LEDCommand SetGroupBitmap(std::string_view group, std::string_view bitmap,
                                            Command::LED::AnimationColor color, bool setColor,
                                            bool oneShot) const;

    // The text forms throw std::length_error, and send nothing, for a text of
    // more than kMaxTextLength bytes. The short forms send a black
    // background, the default font and alignment, no flags and no offset.
    Command::LED::LEDCommand SetText(std::string_view zone, std::string_view text,
                                     Command::LED::AnimationColor color,
                                     Command::LED::MatrixTextScrollDirection scrollDirection,
                                     std::chrono::milliseconds delay, bool oneShot) const;
    Command::LED::LEDCommand SetText(std::string_view zone, std::string_view text,
                                     Command::LED::AnimationColor color,
                                     Command::LED::MatrixTextScrollDirection scrollDirection,
                                     std::chrono::milliseconds delay, bool oneShot,
                                     Command::LED::AnimationColor backgroundColor,
                                     Command::LED::MatrixTextFont font,
                                     Command::LED::MatrixTextAlign align,
                                     pelix_matrix_text_flags flags, std::int8_t yOffset) const;
    Command::LED::LEDCommand SetGroupText(std::string_view group, std::string_view text,
                                          Command::LED::AnimationColor color,
                                          Command::LED::MatrixTextScrollDirection scrollDirection,
                                          std::chrono::milliseconds delay, bool oneShot) const;
    Command::LED::LEDCommand SetGroupText(std::string_view group, std::string_view text,
                                          Command::LED::AnimationColor color,
                                          Command::LED::MatrixTextScrollDirection scrollDirection,
                                          std::chrono::milliseconds delay, bool oneShot,
                                          Command::LED::AnimationColor backgroundColor,
                                          Command::LED::MatrixTextFont font,
                                          Command::LED::MatrixTextAlign align,
                                          pelix_matrix_text_flags flags, std::int8_t yOffset) const;

  private:
    Command::LED::LEDCommand bitmap(Command::LED::LEDCommandType type, std::string_view target,
                                    std::string_view bitmap, Command::LED::AnimationColor color,
                                    bool setColor, bool oneShot) const;
    Command::LED::LEDCommand text(Command::LED::LEDCommandType type, std::string_view target,
                                  std::string_view text, Command::LED::AnimationColor color,
                                  Command::LED::MatrixTextScrollDirection scrollDirection,
                                  std::chrono::milliseconds delay, bool oneShot,
                                  Command::LED::AnimationColor backgroundColor,
                                  Command::LED::MatrixTextFont font,
                                  Command::LED::MatrixTextAlign align,
                                  pelix_matrix_text_flags flags, std::int8_t yOffset) const;

    LEDCommandSendFunction sendFunction;
};

}  // namespace pelix::internal
