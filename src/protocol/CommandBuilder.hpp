#pragma once

// Command messages: a 2-byte header followed by the body of the command.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pelix/pelix_types.h"
#include "protocol/LEDCommandTypes.hpp"

namespace pelix::internal::Command {

enum class CommandType : std::uint8_t {
    System = 0,
    LED = 1,
};

enum class SystemCommandType : std::uint8_t {
    ClearStatusFlag = 0,
    SetAssignedId = 1,
    RestartDevice = 2,
};

// subtype is a SystemCommandType for System, an LED::LEDCommandType for LED.
struct CommandHeader {
    std::uint8_t type;
    std::uint8_t subtype;
};
static_assert(sizeof(CommandHeader) == 2, "CommandHeader is two bytes");

constexpr std::size_t kCommandHeaderSize = 2;
constexpr std::size_t kAssignedIdFieldSize = 24;
// Zone id, length and flags in front of the frame bytes.
constexpr std::size_t kDirectBufferBodyHeadSize = 5;
constexpr std::uint8_t kDirectBufferDeltaFlag = 0x80;

// Static, stateless builders; each returns one complete message. Safe on any
// thread. Nothing here limits a message to one transmission: the transmission
// layer refuses what is too large.
class CommandBuilder {
  public:
    // The header, then len body bytes (none when body is null or len is 0).
    static std::vector<std::uint8_t> build(const CommandHeader& header, const void* body,
                                           std::size_t len);

    static std::vector<std::uint8_t> buildClearStatusFlag(std::uint32_t mask);
    // The id is cut to 23 bytes and always followed by a 0 byte.
    static std::vector<std::uint8_t> buildSetAssignedId(const std::string& id);
    // Restart with a delay of 0.
    static std::vector<std::uint8_t> buildRestartDevice();
    // The length field keeps `length` even when data is null and no frame
    // bytes follow.
    static std::vector<std::uint8_t> buildSetDirectBuffer(std::uint16_t zoneId,
                                                          const std::uint8_t* data,
                                                          std::uint16_t length, bool delta);

    static std::vector<std::uint8_t> buildSetAnimation(std::uint16_t targetId,
                                                       std::uint16_t animationId,
                                                       LED::AnimationColor color,
                                                       std::uint16_t delayMs, bool reversed,
                                                       bool oneShot);
    static std::vector<std::uint8_t> buildSetAnimationGroup(std::uint16_t targetId,
                                                            std::uint16_t animationId,
                                                            LED::AnimationColor color,
                                                            std::uint16_t delayMs, bool reversed,
                                                            bool oneShot);
    static std::vector<std::uint8_t> buildSetColor(std::uint16_t targetId,
                                                   LED::AnimationColor color);
    static std::vector<std::uint8_t> buildSetColorGroup(std::uint16_t targetId,
                                                        LED::AnimationColor color);
    static std::vector<std::uint8_t> buildSetAnimationSequence(std::uint16_t targetId,
                                                               std::uint16_t sequenceId);
    static std::vector<std::uint8_t> buildSetAnimationSequenceGroup(std::uint16_t targetId,
                                                                    std::uint16_t sequenceId);
    static std::vector<std::uint8_t> buildSetBitmap(std::uint16_t targetId, std::uint16_t bitmapId,
                                                    LED::AnimationColor color, bool setColor,
                                                    bool oneShot);
    static std::vector<std::uint8_t> buildSetBitmapGroup(std::uint16_t targetId,
                                                         std::uint16_t bitmapId,
                                                         LED::AnimationColor color, bool setColor,
                                                         bool oneShot);
    // The text is cut to 23 bytes and followed by a 0 byte; never refused.
    static std::vector<std::uint8_t> buildSetMatrixText(
        std::uint16_t targetId, const std::string& text, LED::AnimationColor color,
        LED::MatrixTextScrollDirection scrollDirection, std::uint16_t delayMs, bool oneShot,
        LED::AnimationColor backgroundColor, LED::MatrixTextFont font, LED::MatrixTextAlign align,
        pelix_matrix_text_flags flags, std::int8_t yOffset);
    static std::vector<std::uint8_t> buildSetMatrixTextGroup(
        std::uint16_t targetId, const std::string& text, LED::AnimationColor color,
        LED::MatrixTextScrollDirection scrollDirection, std::uint16_t delayMs, bool oneShot,
        LED::AnimationColor backgroundColor, LED::MatrixTextFont font, LED::MatrixTextAlign align,
        pelix_matrix_text_flags flags, std::int8_t yOffset);

  private:
    // {LED, record type} followed by the record's body bytes for that type.
    static std::vector<std::uint8_t> fromRecord(const LED::LEDCommand& record);
    static std::vector<std::uint8_t> matrixText(LED::LEDCommandType type, std::uint16_t targetId,
                                                const std::string& text, LED::AnimationColor color,
                                                LED::MatrixTextScrollDirection scrollDirection,
                                                std::uint16_t delayMs, bool oneShot,
                                                LED::AnimationColor backgroundColor,
                                                LED::MatrixTextFont font,
                                                LED::MatrixTextAlign align,
                                                pelix_matrix_text_flags flags, std::int8_t yOffset);
};

}  // namespace pelix::internal::Command
