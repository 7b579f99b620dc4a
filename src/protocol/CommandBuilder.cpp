/*
 * Turns typed arguments into command messages: each builder returns a new vector that starts with
 * two header bytes, a command type and a subtype, followed by a body. System commands get their
 * header from systemMessage and then append their own fields. LED commands fill a zeroed
 * LEDCommand record through the LED::fill* helpers and hand it to fromRecord, which copies the
 * body length defined for that record's type. Every function builds a fresh vector, so no state is
 * shared between calls.
 */
#include "protocol/CommandBuilder.hpp"

#include <algorithm>

#include "protocol/MessageBytes.hpp"

namespace pelix::internal::Command {

using LED::LEDCommand;
using LED::LEDCommandType;
namespace bytes = MessageBytes;

namespace {

// The wire values of the header's first byte, taken from the enum so the two stay in step.
constexpr std::uint8_t kSystem = static_cast<std::uint8_t>(CommandType::System);
constexpr std::uint8_t kLED = static_cast<std::uint8_t>(CommandType::LED);

// Starts a System message with only its two header bytes. bodySize only sizes the reservation, so
// a caller that appends more still works but may reallocate.
std::vector<std::uint8_t> systemMessage(SystemCommandType subtype, std::size_t bodySize) {
    std::vector<std::uint8_t> out;
    out.reserve(kCommandHeaderSize + bodySize);
    out.push_back(kSystem);
    out.push_back(static_cast<std::uint8_t>(subtype));
    return out;
}

}  // namespace

std::vector<std::uint8_t> CommandBuilder::build(const CommandHeader& header, const void* body,
                                                std::size_t len) {
    // A null body counts as empty whatever len says, so build(h, nullptr, 5) gives just the 2
    // header bytes.
    const std::size_t bodySize = body != nullptr ? len : 0;
    std::vector<std::uint8_t> out;
    out.reserve(kCommandHeaderSize + bodySize);
    out.push_back(header.type);
    out.push_back(header.subtype);
    bytes::appendBytes(out, body, bodySize);
    return out;
}

std::vector<std::uint8_t> CommandBuilder::buildClearStatusFlag(std::uint32_t mask) {
    auto out = systemMessage(SystemCommandType::ClearStatusFlag, 4);
    // The 4-byte mask is the whole body, giving a 6-byte message.
    bytes::appendU32(out, mask);
    return out;
}

std::vector<std::uint8_t> CommandBuilder::buildSetAssignedId(const std::string& id) {
    auto out = systemMessage(SystemCommandType::SetAssignedId, kAssignedIdFieldSize);
    // Leave room for the terminator inside the field.
    const std::size_t textLength = std::min(id.size(), kAssignedIdFieldSize - 1);
    bytes::appendBytes(out, id.data(), textLength);
    // Pads with zeros to a fixed 26 bytes (2 header + 24 field). For example, "abc" gives 3 text
    // bytes and 21 zeros, and a 30-byte id keeps its first 23 bytes plus one zero, so the field
    // always ends in 0.
    out.resize(kCommandHeaderSize + kAssignedIdFieldSize, 0);
    return out;
}

std::vector<std::uint8_t> CommandBuilder::buildRestartDevice() {
    auto out = systemMessage(SystemCommandType::RestartDevice, 2);
    // The body is a single 16-bit value of 0, so the message is 4 bytes long.
    bytes::appendU16(out, 0);
    return out;
}

std::vector<std::uint8_t> CommandBuilder::buildSetDirectBuffer(std::uint16_t zoneId,
                                                               const std::uint8_t* data,
                                                               std::uint16_t length, bool delta) {
    const std::size_t frameBytes = data != nullptr ? length : 0;
    std::vector<std::uint8_t> out;
    out.reserve(kCommandHeaderSize + kDirectBufferBodyHeadSize + frameBytes);
    out.push_back(kLED);
    out.push_back(static_cast<std::uint8_t>(LEDCommandType::SetDirectBuffer));
    // The body head is zone id, length, then one flags byte. Zone 3 with 10 bytes of data gives 2
    // + 5 + 10 = 17 bytes.
    bytes::appendU16(out, zoneId);
    bytes::appendU16(out, length);
    // Only 0x80 is ever set in the flags byte; a non-delta frame sends 0x00.
    out.push_back(delta ? kDirectBufferDeltaFlag : 0x00);
    bytes::appendBytes(out, data, frameBytes);
    return out;
}

std::vector<std::uint8_t> CommandBuilder::fromRecord(const LEDCommand& record) {
    // The body length depends only on the type, so bytes past it are not sent even if a fill
    // helper wrote there. For records filled in this file, unwritten bytes within it go out as the
    // zeros the fill helpers start from.
    const std::size_t bodyLength = LED::ledCommandBodyLength(record.type);
    std::vector<std::uint8_t> out;
    out.reserve(kCommandHeaderSize + bodyLength);
    out.push_back(kLED);
    out.push_back(record.type);
    out.insert(out.end(), record.body, record.body + bodyLength);
    return out;
}

std::vector<std::uint8_t> CommandBuilder::buildSetAnimation(std::uint16_t targetId,
                                                            std::uint16_t animationId,
                                                            LED::AnimationColor color,
                                                            std::uint16_t delayMs, bool reversed,
                                                            bool oneShot) {
    // The single and group variants differ only in the LED command type written into the record;
    // the body layout and flag bits come from LED::fillAnimation.
    LEDCommand record;
    LED::fillAnimation(record, LEDCommandType::SetAnimation, targetId, animationId, color, delayMs,
                       reversed, oneShot);
    return fromRecord(record);
}

std::vector<std::uint8_t> CommandBuilder::buildSetAnimationGroup(std::uint16_t targetId,
                                                                 std::uint16_t animationId,
                                                                 LED::AnimationColor color,
                                                                 std::uint16_t delayMs,
                                                                 bool reversed, bool oneShot) {
    LEDCommand record;
    LED::fillAnimation(record, LEDCommandType::SetAnimationGroup, targetId, animationId, color,
                       delayMs, reversed, oneShot);
    return fromRecord(record);
}

std::vector<std::uint8_t> CommandBuilder::buildSetColor(std::uint16_t targetId,
                                                        LED::AnimationColor color) {
    // SetColor and SetColorGroup share fillColor, which writes only the target and the three color
    // bytes.
    LEDCommand record;
    LED::fillColor(record, LEDCommandType::SetColor, targetId, color);
    return fromRecord(record);
}

std::vector<std::uint8_t> CommandBuilder::buildSetColorGroup(std::uint16_t targetId,
                                                             LED::AnimationColor color) {
    LEDCommand record;
    LED::fillColor(record, LEDCommandType::SetColorGroup, targetId, color);
    return fromRecord(record);
}

std::vector<std::uint8_t> CommandBuilder::buildSetAnimationSequence(std::uint16_t targetId,
                                                                    std::uint16_t sequenceId) {
    // Only the target and the 16-bit sequence id are written.
    LEDCommand record;
    LED::fillAnimationSequence(record, LEDCommandType::SetAnimationSequence, targetId, sequenceId);
    return fromRecord(record);
}

std::vector<std::uint8_t> CommandBuilder::buildSetAnimationSequenceGroup(std::uint16_t targetId,
                                                                         std::uint16_t sequenceId) {
    LEDCommand record;
    LED::fillAnimationSequence(record, LEDCommandType::SetAnimationSequenceGroup, targetId,
                               sequenceId);
    return fromRecord(record);
}

std::vector<std::uint8_t> CommandBuilder::buildSetBitmap(std::uint16_t targetId,
                                                         std::uint16_t bitmapId,
                                                         LED::AnimationColor color, bool setColor,
                                                         bool oneShot) {
    // setColor goes to flag bit 0 and oneShot to flag bit 1 of the flags byte.
    LEDCommand record;
    LED::fillBitmap(record, LEDCommandType::SetBitmap, targetId, bitmapId, color, setColor,
                    oneShot);
    return fromRecord(record);
}

std::vector<std::uint8_t> CommandBuilder::buildSetBitmapGroup(std::uint16_t targetId,
                                                              std::uint16_t bitmapId,
                                                              LED::AnimationColor color,
                                                              bool setColor, bool oneShot) {
    LEDCommand record;
    LED::fillBitmap(record, LEDCommandType::SetBitmapGroup, targetId, bitmapId, color, setColor,
                    oneShot);
    return fromRecord(record);
}

std::vector<std::uint8_t> CommandBuilder::matrixText(
    LEDCommandType type, std::uint16_t targetId, const std::string& text, LED::AnimationColor color,
    LED::MatrixTextScrollDirection scrollDirection, std::uint16_t delayMs, bool oneShot,
    LED::AnimationColor backgroundColor, LED::MatrixTextFont font, LED::MatrixTextAlign align,
    pelix_matrix_text_flags flags, std::int8_t yOffset) {
    // Unlike the commanders, the builder cuts instead of refusing, and keeps a
    // terminator inside the field.
    const std::string_view cut(text.data(), std::min(text.size(), LED::kMatrixTextCapacity - 1));
    // Cutting to one below the capacity leaves the byte after the text 0 in the zeroed record, so
    // fillMatrixText's own clamp to the full capacity never takes effect here. A 40-byte string is
    // sent as its first capacity-1 bytes, with that count in the length byte.
    LEDCommand record;
    LED::fillMatrixText(record, type, targetId, cut, color, scrollDirection, delayMs, oneShot,
                        backgroundColor, font, align, flags, yOffset);
    return fromRecord(record);
}

std::vector<std::uint8_t> CommandBuilder::buildSetMatrixText(
    std::uint16_t targetId, const std::string& text, LED::AnimationColor color,
    LED::MatrixTextScrollDirection scrollDirection, std::uint16_t delayMs, bool oneShot,
    LED::AnimationColor backgroundColor, LED::MatrixTextFont font, LED::MatrixTextAlign align,
    pelix_matrix_text_flags flags, std::int8_t yOffset) {
    // Both public variants forward here, differing only in the command type.
    return matrixText(LEDCommandType::SetMatrixText, targetId, text, color, scrollDirection,
                      delayMs, oneShot, backgroundColor, font, align, flags, yOffset);
}

std::vector<std::uint8_t> CommandBuilder::buildSetMatrixTextGroup(
    std::uint16_t targetId, const std::string& text, LED::AnimationColor color,
    LED::MatrixTextScrollDirection scrollDirection, std::uint16_t delayMs, bool oneShot,
    LED::AnimationColor backgroundColor, LED::MatrixTextFont font, LED::MatrixTextAlign align,
    pelix_matrix_text_flags flags, std::int8_t yOffset) {
    return matrixText(LEDCommandType::SetMatrixTextGroup, targetId, text, color, scrollDirection,
                      delayMs, oneShot, backgroundColor, font, align, flags, yOffset);
}

}  // namespace pelix::internal::Command
