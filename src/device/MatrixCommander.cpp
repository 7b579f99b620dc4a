/*
 * Implements the matrix bitmap and text operations for a zone or a group. The bitmap and text
 * helpers hash the target, and the bitmap name, with IDCreator. They fill one LED command record
 * and pass it to the send function when one is set, returning the record either way. The short
 * SetText and SetGroupText forms call the full ones with a black background, the default font and
 * alignment, empty flags and a zero y offset. Text longer than kMaxTextLength throws before
 * anything is filled or sent.
 */
#include "device/MatrixCommander.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include "foundation/IDCreator.hpp"

namespace pelix::internal {

using Command::LED::AnimationColor;
using Command::LED::LEDCommand;
using Command::LED::LEDCommandType;
using Command::LED::MatrixTextAlign;
using Command::LED::MatrixTextFont;
using Command::LED::MatrixTextScrollDirection;

MatrixCommander::MatrixCommander(LEDCommandSendFunction sendFunction)
    : sendFunction(std::move(sendFunction)) {}

LEDCommand MatrixCommander::bitmap(LEDCommandType type, std::string_view target,
                                   std::string_view bitmap, AnimationColor color, bool setColor,
                                   bool oneShot) const {
    // The target and bitmap names both reach the record only as 16-bit hashes.
    const std::uint16_t targetId = IDCreator::createId(target);
    const std::uint16_t bitmapId = IDCreator::createId(bitmap);
    LEDCommand record;
    Command::LED::fillBitmap(record, type, targetId, bitmapId, color, setColor, oneShot);
    // With no send function set, the record is filled but not sent, and it is still returned.
    if (sendFunction) {
        sendFunction(record);
    }
    return record;
}

LEDCommand MatrixCommander::text(LEDCommandType type, std::string_view target,
                                 std::string_view text, AnimationColor color,
                                 MatrixTextScrollDirection scrollDirection,
                                 std::chrono::milliseconds delay, bool oneShot,
                                 AnimationColor backgroundColor, MatrixTextFont font,
                                 MatrixTextAlign align, pelix_matrix_text_flags flags,
                                 std::int8_t yOffset) const {
    // size() counts bytes of the view, so a text of exactly kMaxTextLength bytes is accepted;
    // anything longer throws before the record exists.
    if (text.size() > kMaxTextLength) {
        throw std::length_error("Matrix text exceeds maximum length of " +
                                std::to_string(kMaxTextLength) + " characters");
    }
    // Unlike the bitmap name, the text is handed to fillMatrixText as is, not hashed.
    const std::uint16_t targetId = IDCreator::createId(target);
    LEDCommand record;
    // The delay is cut to its low 16 bits first, e.g. 65537 ms -> 1.
    Command::LED::fillMatrixText(record, type, targetId, text, color, scrollDirection,
                                 toWireDelay(delay), oneShot, backgroundColor, font, align, flags,
                                 yOffset);
    if (sendFunction) {
        sendFunction(record);
    }
    return record;
}

LEDCommand MatrixCommander::SetBitmap(std::string_view zone, std::string_view bitmap,
                                      AnimationColor color, bool setColor, bool oneShot) const {
    // this-> selects the private helper, since the parameter bitmap hides it.
    return this->bitmap(LEDCommandType::SetBitmap, zone, bitmap, color, setColor, oneShot);
}

LEDCommand MatrixCommander::SetGroupBitmap(std::string_view group, std::string_view bitmap,
                                           AnimationColor color, bool setColor,
                                           bool oneShot) const {
    return this->bitmap(LEDCommandType::SetBitmapGroup, group, bitmap, color, setColor, oneShot);
}

LEDCommand MatrixCommander::SetText(std::string_view zone, std::string_view text,
                                    AnimationColor color, MatrixTextScrollDirection scrollDirection,
                                    std::chrono::milliseconds delay, bool oneShot) const {
    // Delegating to the full overload keeps the length check and the send in one place.
    return SetText(zone, text, color, scrollDirection, delay, oneShot, AnimationColor{0, 0, 0},
                   MatrixTextFont::Default, MatrixTextAlign::Default, pelix_matrix_text_flags{}, 0);
}

LEDCommand MatrixCommander::SetText(std::string_view zone, std::string_view text,
                                    AnimationColor color, MatrixTextScrollDirection scrollDirection,
                                    std::chrono::milliseconds delay, bool oneShot,
                                    AnimationColor backgroundColor, MatrixTextFont font,
                                    MatrixTextAlign align, pelix_matrix_text_flags flags,
                                    std::int8_t yOffset) const {
    // this-> again, because the parameter text hides the helper.
    return this->text(LEDCommandType::SetMatrixText, zone, text, color, scrollDirection, delay,
                      oneShot, backgroundColor, font, align, flags, yOffset);
}

LEDCommand MatrixCommander::SetGroupText(std::string_view group, std::string_view text,
                                         AnimationColor color,
                                         MatrixTextScrollDirection scrollDirection,
                                         std::chrono::milliseconds delay, bool oneShot) const {
    // Same defaults as the short SetText; the group command type is chosen in the full overload.
    return SetGroupText(group, text, color, scrollDirection, delay, oneShot,
                        AnimationColor{0, 0, 0}, MatrixTextFont::Default, MatrixTextAlign::Default,
                        pelix_matrix_text_flags{}, 0);
}

LEDCommand MatrixCommander::SetGroupText(std::string_view group, std::string_view text,
                                         AnimationColor color,
                                         MatrixTextScrollDirection scrollDirection,
                                         std::chrono::milliseconds delay, bool oneShot,
                                         AnimationColor backgroundColor, MatrixTextFont font,
                                         MatrixTextAlign align, pelix_matrix_text_flags flags,
                                         std::int8_t yOffset) const {
    // Only the SetMatrixTextGroup type differs from SetText's call.
    return this->text(LEDCommandType::SetMatrixTextGroup, group, text, color, scrollDirection,
                      delay, oneShot, backgroundColor, font, align, flags, yOffset);
}

}  // namespace pelix::internal
