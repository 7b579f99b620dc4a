#pragma once

// The LED command record and the layouts of its bodies. The bodies are the
// bodies of the LED commands on the wire, so both the message builders and
// the device's commanders write them through the functions below.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pelix/pelix_types.h"

namespace pelix::internal::Command::LED {

// Three bytes r, g, b; a pelix_color copies into it byte for byte.
struct AnimationColor {
    std::uint8_t r;
    std::uint8_t g;
    std::uint8_t b;
};
static_assert(sizeof(AnimationColor) == 3, "AnimationColor is three bytes");

// The values of these three are the device's; they travel unchanged.
enum class MatrixTextScrollDirection : std::uint8_t {};
enum class MatrixTextFont : std::uint8_t { Default = 0 };
enum class MatrixTextAlign : std::uint8_t { Default = 0 };

// The record's first byte and the subtype of an LED command header.
enum class LEDCommandType : std::uint8_t {
    SetAnimation = 0,
    SetAnimationGroup = 1,
    SetColor = 2,
    SetColorGroup = 3,
    SetAnimationSequence = 4,
    SetAnimationSequenceGroup = 5,
    SetBitmap = 6,
    SetBitmapGroup = 7,
    SetMatrixText = 8,
    SetMatrixTextGroup = 9,
    SetDirectBuffer = 10,
};

constexpr std::size_t kLEDCommandRecordSize = 42;
// Room for matrix text in the record; the record carries no terminator.
constexpr std::size_t kMatrixTextCapacity = 24;

// Byte 0 is the LEDCommandType, bytes 1..41 a body laid out by that type;
// every byte the type's layout does not name is 0. Multi-byte fields are
// little-endian and written byte by byte, never through a cast. The record
// has no padding, so its address may be read as kLEDCommandRecordSize bytes.
struct LEDCommand {
    std::uint8_t type = 0;
    std::uint8_t body[kLEDCommandRecordSize - 1] = {};
};
static_assert(sizeof(LEDCommand) == kLEDCommandRecordSize, "LEDCommand is 42 bytes");

// Body bytes that travel for a record type, counted from record byte 1;
// 0 for a type the record does not know.
constexpr std::size_t ledCommandBodyLength(std::uint8_t type) {
    switch (type) {
        case 0:
        case 1:
            return 10;
        case 2:
        case 3:
            return 5;
        case 4:
        case 5:
            return 4;
        case 6:
        case 7:
            return 8;
        case 8:
        case 9:
            return 41;
        case 10:
            return 5;
        default:
            return 0;
    }
}

// The flag byte of a matrix text: only the four named bits travel.
std::uint8_t matrixTextFlagsByte(pelix_matrix_text_flags flags);

// Each fill* zeroes the whole record, then writes the type and its layout.
// `type` must be the zone or group value of the fill's command.
void fillAnimation(LEDCommand& record, LEDCommandType type, std::uint16_t targetId,
                   std::uint16_t animationId, AnimationColor color, std::uint16_t delayMs,
                   bool reversed, bool oneShot);
void fillColor(LEDCommand& record, LEDCommandType type, std::uint16_t targetId,
               AnimationColor color);
void fillAnimationSequence(LEDCommand& record, LEDCommandType type, std::uint16_t targetId,
                           std::uint16_t sequenceId);
void fillBitmap(LEDCommand& record, LEDCommandType type, std::uint16_t targetId,
                std::uint16_t bitmapId, AnimationColor color, bool setColor, bool oneShot);
// Copies at most kMatrixTextCapacity bytes of `text`; callers decide whether
// a longer text is cut or refused before they get here.
void fillMatrixText(LEDCommand& record, LEDCommandType type, std::uint16_t targetId,
                    std::string_view text, AnimationColor color,
                    MatrixTextScrollDirection scrollDirection, std::uint16_t delayMs, bool oneShot,
                    AnimationColor backgroundColor, MatrixTextFont font, MatrixTextAlign align,
                    pelix_matrix_text_flags flags, std::int8_t yOffset);

}  // namespace pelix::internal::Command::LED
