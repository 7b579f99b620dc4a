/*
 * Writes LED command records. Each fill helper first clears the record and stores the type and
 * target id, then places its fields at fixed record offsets, leaving every unwritten byte 0.
 * Offsets count from the record's start, where byte 0 is the type, so every write lands one
 * position earlier in body. Multi-byte values go low byte first, and colors go as r, g, b.
 */
#include "protocol/LEDCommandTypes.hpp"

#include <algorithm>
#include <cstring>

namespace pelix::internal::Command::LED {
namespace {

// Offsets below are record offsets; the body starts at record byte 1.
void putByte(LEDCommand& record, std::size_t offset, std::uint8_t value) {
    // Offset must be at least 1; offset 5 writes body[4].
    record.body[offset - 1] = value;
}

void putU16(LEDCommand& record, std::size_t offset, std::uint16_t value) {
    // Low byte first: 0x1234 at offset 3 puts 0x34 in byte 3 and 0x12 in byte 4.
    putByte(record, offset, static_cast<std::uint8_t>(value & 0xFF));
    putByte(record, offset + 1, static_cast<std::uint8_t>(value >> 8));
}

void putColor(LEDCommand& record, std::size_t offset, AnimationColor color) {
    putByte(record, offset, color.r);
    putByte(record, offset + 1, color.g);
    putByte(record, offset + 2, color.b);
}

void start(LEDCommand& record, LEDCommandType type, std::uint16_t targetId) {
    // Clearing here is what makes padding and the unused rest of the text field 0, so start must
    // run before any put.
    record = LEDCommand{};
    record.type = static_cast<std::uint8_t>(type);
    putU16(record, 1, targetId);
}

std::uint8_t twoFlags(bool bit0, bool bit1) {
    // reversed true with oneShot false gives 0x01; both true give 0x03.
    return static_cast<std::uint8_t>((bit0 ? 0x01 : 0x00) | (bit1 ? 0x02 : 0x00));
}

}  // namespace

std::uint8_t matrixTextFlagsByte(pelix_matrix_text_flags flags) {
    // With flag0 and flag3 set the result is 0x09; the upper four bits are always 0.
    return static_cast<std::uint8_t>((flags.flag0 ? 0x01 : 0) | (flags.flag1 ? 0x02 : 0) |
                                     (flags.flag2 ? 0x04 : 0) | (flags.flag3 ? 0x08 : 0));
}

void fillAnimation(LEDCommand& record, LEDCommandType type, std::uint16_t targetId,
                   std::uint16_t animationId, AnimationColor color, std::uint16_t delayMs,
                   bool reversed, bool oneShot) {
    start(record, type, targetId);
    putU16(record, 3, animationId);
    putU16(record, 5, delayMs);
    putColor(record, 7, color);
    // Layout: target at 1-2, animation at 3-4, delay at 5-6, color at 7-9, flags at 10.
    putByte(record, 10, twoFlags(reversed, oneShot));
}

void fillColor(LEDCommand& record, LEDCommandType type, std::uint16_t targetId,
               AnimationColor color) {
    start(record, type, targetId);
    putColor(record, 3, color);
}

void fillAnimationSequence(LEDCommand& record, LEDCommandType type, std::uint16_t targetId,
                           std::uint16_t sequenceId) {
    start(record, type, targetId);
    putU16(record, 3, sequenceId);
}

void fillBitmap(LEDCommand& record, LEDCommandType type, std::uint16_t targetId,
                std::uint16_t bitmapId, AnimationColor color, bool setColor, bool oneShot) {
    start(record, type, targetId);
    putU16(record, 3, bitmapId);
    putColor(record, 5, color);
    // Layout: bitmap id at 3-4, color at 5-7, flags at 8.
    putByte(record, 8, twoFlags(setColor, oneShot));
}

void fillMatrixText(LEDCommand& record, LEDCommandType type, std::uint16_t targetId,
                    std::string_view text, AnimationColor color,
                    MatrixTextScrollDirection scrollDirection, std::uint16_t delayMs, bool oneShot,
                    AnimationColor backgroundColor, MatrixTextFont font, MatrixTextAlign align,
                    pelix_matrix_text_flags flags, std::int8_t yOffset) {
    constexpr std::size_t kTextOffset = 8;
    // Longer text is cut to the capacity, and the length byte at offset 32 stores this count, not
    // text.size().
    const std::size_t textLength = std::min(text.size(), kMatrixTextCapacity);

    start(record, type, targetId);
    putByte(record, 3, oneShot ? 1 : 0);
    putColor(record, 4, color);
    putByte(record, 7, static_cast<std::uint8_t>(scrollDirection));
    // Skipping the copy for empty text avoids passing a possibly null data pointer to memcpy.
    if (textLength > 0) {
        std::memcpy(&record.body[kTextOffset - 1], text.data(), textLength);
    }
    putByte(record, 32, static_cast<std::uint8_t>(textLength));
    putU16(record, 33, delayMs);
    putColor(record, 35, backgroundColor);
    putByte(record, 38, static_cast<std::uint8_t>(font));
    putByte(record, 39, static_cast<std::uint8_t>(align));
    putByte(record, 40, matrixTextFlagsByte(flags));
    // A negative offset is stored as its two's-complement byte, so -1 becomes 0xFF.
    putByte(record, 41, static_cast<std::uint8_t>(yOffset));
}

}  // namespace pelix::internal::Command::LED
