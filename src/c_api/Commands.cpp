// Command functions: colours, animations, sequences, matrix images and texts,
// direct buffers, raw commands and restart.
//
// Every function reads the handle once and checks its arguments (1), then
// enters a call of the object it found (2 once destroyed), then checks the
// connection where it needs one (3), then runs a command closure on the core
// of the object's model (7 for neither). The closures are generic lambdas, so
// one body serves both cores. Callers' threads; no lock of our own: the
// connection check and the send are separate steps, and the listener
// serialises sends.

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "c_api/Handles.hpp"
#include "foundation/IDCreator.hpp"
#include "pelix/animation.hpp"
#include "pelix/pelix.h"
#include "protocol/LEDCommandTypes.hpp"
#include "protocol/Transmission.hpp"

namespace pelix_c_sdk::internal {
namespace {

namespace LED = pelix::internal::Command::LED;

// Both direct-buffer functions check len against this before entering a call. A length of 65535 is
// accepted here; 65536 returns 1 at once, and nothing is sent.
constexpr std::size_t kMaxDirectBufferArgument = 65535;

// Each channel passes unchanged, in r, g, b order. The conversion cannot fail, so the lambda
// captures that use it never throw.
LED::AnimationColor to_anim_color(pelix_color color) {
    return LED::AnimationColor{color.r, color.g, color.b};
}

// Only the four named bits travel; the rest of the byte is always clear.
pelix_matrix_text_flags to_matrix_flags(pelix_matrix_text_flags flags) {
    // The empty braces are what clear the other bits. Copying the caller's struct whole would
    // carry any stray bits the caller left set.
    pelix_matrix_text_flags out{};
    out.flag0 = flags.flag0;
    out.flag1 = flags.flag1;
    out.flag2 = flags.flag2;
    out.flag3 = flags.flag3;
    return out;
}

// Enumerations narrow through their fixed-width type: the low bits pass on.
pelix::led::Animation to_animation(int animation) {
    // Animation 65537 becomes 1 on the way through std::uint16_t, and -1 becomes 65535. No range
    // check is made, so any resulting value reaches the commander.
    return static_cast<pelix::led::Animation>(static_cast<std::uint16_t>(animation));
}

// This is the one-byte counterpart of to_animation, used for the scroll direction, font and align.
// A direction of 258 arrives as 2 and -1 as 255, with no check against the enumerators.
template <typename Enum>
Enum to_byte_enum(int value) {
    return static_cast<Enum>(static_cast<std::uint8_t>(value));
}

std::chrono::milliseconds to_delay(std::uint32_t delayMs) {
    return std::chrono::milliseconds(delayMs);
}

// The steps after the argument checks, on the object the handle was found to
// hold: a call of it (refused, it runs nothing: 2 once the device is
// destroyed, 7 inside its own table's write, which holds the send lock), then
// the connection where the function needs one (3), then the closure on the
// core of the object's model (7 for neither). May throw.
template <typename Closure>
pelix_error run_command(DeviceInternalBase& object, bool needsConnection, Closure&& closure) {
    // Whatever the inner lambda returns becomes this function's result unless enterCall refuses
    // the call first. The connection test sits inside the call, so it only runs on an object the
    // call has admitted.
    return enterCall(object, [&] {
        if (needsConnection) {
            // A refusal code from connectionOf is returned unchanged, and the closure is then
            // never run.
            const pelix_error connection = connectionOf(object);
            if (connection != PELIX_OK) {
                return connection;
            }
        }
        // PELIX_ERR_NOT_SUPPORTED is what withModel yields for an object of neither model. The
        // cast lets a closure return either PELIX_OK or the core's own result, as the
        // direct-buffer closures do.
        return withModel(object, PELIX_ERR_NOT_SUPPORTED, [&](auto& model) -> pelix_error {
            return static_cast<pelix_error>(closure(model.device()));
        });
    });
}

// This is the usual path for commands that need a link. run_command may throw, so it runs inside
// guarded, and closure is handed on as an lvalue.
template <typename Closure>
pelix_error connected_command(DeviceInternalBase& object, Closure&& closure) {
    return guarded([&] { return run_command(object, true, closure); });
}

// The commander refuses an over-long text before it sends anything: an
// argument fault.
template <typename Closure>
pelix_error text_command(DeviceInternalBase& object, Closure&& closure) {
    // The try sits inside guarded so that std::length_error is turned into 1 before guarded can
    // handle it. Every other exception still reaches guarded unchanged.
    return guarded([&] {
        try {
            return run_command(object, true, closure);
        } catch (const std::length_error&) {
            return PELIX_ERR_INVALID_ARGUMENT;
        }
    });
}

}  // namespace
}  // namespace pelix_c_sdk::internal

using namespace pelix_c_sdk::internal;

extern "C" {

// A null handle or null zone returns 1 before any call is entered. The zone is only viewed, not
// copied: it must stay valid until the function returns, which is when the closure has finished.
PELIX_API pelix_error pelix_SetColor(orb_base_t* handle, const char* zone, pelix_color color) {
    DeviceInternalBase* const object = internalOf(handle);
    if (object == nullptr || zone == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    return connected_command(
        *object, [zone = std::string_view(zone), color = to_anim_color(color)](auto& core) {
            core.GetLEDCommander().SetColor(zone, color);
            return PELIX_OK;
        });
}

// This is the group form of pelix_SetColor. The group name travels as a view of the caller's
// string, just as the zone does.
PELIX_API pelix_error pelix_SetGroupColor(orb_base_t* handle, const char* group,
                                          pelix_color color) {
    DeviceInternalBase* const object = internalOf(handle);
    if (object == nullptr || group == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    return connected_command(
        *object, [group = std::string_view(group), color = to_anim_color(color)](auto& core) {
            core.GetLEDCommander().SetGroupColor(group, color);
            return PELIX_OK;
        });
}

// Zone, colour and delay are converted through the helpers above. The reversed and oneShot flags
// are captured as the caller gave them.
PELIX_API pelix_error pelix_SetAnimation(orb_base_t* handle, const char* zone, int animation,
                                         pelix_color color, uint32_t delayMs, bool reversed,
                                         bool oneShot) {
    DeviceInternalBase* const object = internalOf(handle);
    if (object == nullptr || zone == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    return connected_command(
        *object,
        [zone = std::string_view(zone), animation = to_animation(animation),
         color = to_anim_color(color), delay = to_delay(delayMs), reversed, oneShot](auto& core) {
            core.GetLEDCommander().SetAnimation(zone, animation, color, delay, reversed, oneShot);
            return PELIX_OK;
        });
}

// This matches pelix_SetAnimation, except that it addresses a group through SetGroupAnimation.
PELIX_API pelix_error pelix_SetGroupAnimation(orb_base_t* handle, const char* group, int animation,
                                              pelix_color color, uint32_t delayMs, bool reversed,
                                              bool oneShot) {
    DeviceInternalBase* const object = internalOf(handle);
    if (object == nullptr || group == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    return connected_command(*object, [group = std::string_view(group),
                                       animation = to_animation(animation),
                                       color = to_anim_color(color), delay = to_delay(delayMs),
                                       reversed, oneShot](auto& core) {
        core.GetLEDCommander().SetGroupAnimation(group, animation, color, delay, reversed, oneShot);
        return PELIX_OK;
    });
}

// Only null pointers are refused. An empty zone or sequence id is passed on to the commander as a
// zero-length view.
PELIX_API pelix_error pelix_SetAnimationSequence(orb_base_t* handle, const char* zone,
                                                 const char* sequenceId) {
    DeviceInternalBase* const object = internalOf(handle);
    if (object == nullptr || zone == nullptr || sequenceId == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    return connected_command(*object, [zone = std::string_view(zone),
                                       sequence = std::string_view(sequenceId)](auto& core) {
        core.GetLEDCommander().SetAnimationSequence(zone, sequence);
        return PELIX_OK;
    });
}

// This is the group form of pelix_SetAnimationSequence, with the same null checks on both strings.
PELIX_API pelix_error pelix_SetGroupAnimationSequence(orb_base_t* handle, const char* group,
                                                      const char* sequenceId) {
    DeviceInternalBase* const object = internalOf(handle);
    if (object == nullptr || group == nullptr || sequenceId == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    return connected_command(*object, [group = std::string_view(group),
                                       sequence = std::string_view(sequenceId)](auto& core) {
        core.GetLEDCommander().SetGroupAnimationSequence(group, sequence);
        return PELIX_OK;
    });
}

// The colour is converted and sent even when setColor is false. SetBitmap receives both the colour
// and the flag.
PELIX_API pelix_error pelix_SetImageSequence(orb_base_t* handle, const char* zone,
                                             const char* sequenceId, pelix_color color,
                                             bool setColor, bool oneShot) {
    DeviceInternalBase* const object = internalOf(handle);
    if (object == nullptr || zone == nullptr || sequenceId == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    return connected_command(
        *object, [zone = std::string_view(zone), sequence = std::string_view(sequenceId),
                  color = to_anim_color(color), setColor, oneShot](auto& core) {
            core.GetMatrixCommander().SetBitmap(zone, sequence, color, setColor, oneShot);
            return PELIX_OK;
        });
}

// This is the group form of pelix_SetImageSequence, sent through SetGroupBitmap.
PELIX_API pelix_error pelix_SetGroupImageSequence(orb_base_t* handle, const char* group,
                                                  const char* sequenceId, pelix_color color,
                                                  bool setColor, bool oneShot) {
    DeviceInternalBase* const object = internalOf(handle);
    if (object == nullptr || group == nullptr || sequenceId == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    return connected_command(
        *object, [group = std::string_view(group), sequence = std::string_view(sequenceId),
                  color = to_anim_color(color), setColor, oneShot](auto& core) {
            core.GetMatrixCommander().SetGroupBitmap(group, sequence, color, setColor, oneShot);
            return PELIX_OK;
        });
}

// It goes through text_command, so an over-long text returns 1 rather than an exception. The
// direction is narrowed to one byte, as in to_byte_enum.
PELIX_API pelix_error pelix_SetText(orb_base_t* handle, const char* zone, const char* text,
                                    pelix_color color, int direction, uint32_t delayMs,
                                    bool oneShot) {
    DeviceInternalBase* const object = internalOf(handle);
    if (object == nullptr || zone == nullptr || text == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    return text_command(
        *object,
        [zone = std::string_view(zone), text = std::string_view(text), color = to_anim_color(color),
         direction = to_byte_enum<LED::MatrixTextScrollDirection>(direction),
         delay = to_delay(delayMs), oneShot](auto& core) {
            core.GetMatrixCommander().SetText(zone, text, color, direction, delay, oneShot);
            return PELIX_OK;
        });
}

// This is the group form of pelix_SetText, with the same text_command handling of an over-long
// text.
PELIX_API pelix_error pelix_SetGroupText(orb_base_t* handle, const char* group, const char* text,
                                         pelix_color color, int direction, uint32_t delayMs,
                                         bool oneShot) {
    DeviceInternalBase* const object = internalOf(handle);
    if (object == nullptr || group == nullptr || text == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    return text_command(
        *object, [group = std::string_view(group), text = std::string_view(text),
                  color = to_anim_color(color),
                  direction = to_byte_enum<LED::MatrixTextScrollDirection>(direction),
                  delay = to_delay(delayMs), oneShot](auto& core) {
            core.GetMatrixCommander().SetGroupText(group, text, color, direction, delay, oneShot);
            return PELIX_OK;
        });
}

// The background is converted like the colour, and font and align are narrowed to one byte like
// the direction. Only the four named flag bits are kept, and yOffset passes as the signed byte it
// already is.
PELIX_API pelix_error pelix_SetTextAdvanced(orb_base_t* handle, const char* zone, const char* text,
                                            pelix_color color, int direction, uint32_t delayMs,
                                            bool oneShot, pelix_color background, int font,
                                            int align, pelix_matrix_text_flags flags,
                                            int8_t yOffset) {
    DeviceInternalBase* const object = internalOf(handle);
    if (object == nullptr || zone == nullptr || text == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    return text_command(
        *object,
        [zone = std::string_view(zone), text = std::string_view(text), color = to_anim_color(color),
         direction = to_byte_enum<LED::MatrixTextScrollDirection>(direction),
         delay = to_delay(delayMs), oneShot, background = to_anim_color(background),
         font = to_byte_enum<LED::MatrixTextFont>(font),
         align = to_byte_enum<LED::MatrixTextAlign>(align), flags = to_matrix_flags(flags),
         yOffset](auto& core) {
            core.GetMatrixCommander().SetText(zone, text, color, direction, delay, oneShot,
                                              background, font, align, flags, yOffset);
            return PELIX_OK;
        });
}

// This is the group form of pelix_SetTextAdvanced, with the same conversions and argument order.
PELIX_API pelix_error pelix_SetGroupTextAdvanced(orb_base_t* handle, const char* group,
                                                 const char* text, pelix_color color, int direction,
                                                 uint32_t delayMs, bool oneShot,
                                                 pelix_color background, int font, int align,
                                                 pelix_matrix_text_flags flags, int8_t yOffset) {
    DeviceInternalBase* const object = internalOf(handle);
    if (object == nullptr || group == nullptr || text == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    return text_command(
        *object, [group = std::string_view(group), text = std::string_view(text),
                  color = to_anim_color(color),
                  direction = to_byte_enum<LED::MatrixTextScrollDirection>(direction),
                  delay = to_delay(delayMs), oneShot, background = to_anim_color(background),
                  font = to_byte_enum<LED::MatrixTextFont>(font),
                  align = to_byte_enum<LED::MatrixTextAlign>(align), flags = to_matrix_flags(flags),
                  yOffset](auto& core) {
            core.GetMatrixCommander().SetGroupText(group, text, color, direction, delay, oneShot,
                                                   background, font, align, flags, yOffset);
            return PELIX_OK;
        });
}

// Sent whether or not the device counts as connected.
// Above the largest transmission the packetiser would only log and drop it.
PELIX_API pelix_error pelix_SendRawCommand(orb_base_t* handle, const uint8_t* data, size_t len) {
    DeviceInternalBase* const object = internalOf(handle);
    // A length exactly equal to Transmission::kMaxPayloadSize is accepted; one byte more returns
    // 1. An empty buffer is refused too.
    if (object == nullptr || data == nullptr || len == 0 ||
        len > pelix::internal::Transmission::kMaxPayloadSize) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    // It calls guarded directly, not connected_command, because it must pass false and so skip the
    // connection check.
    return guarded([&] {
        return run_command(*object, false, [data, len](auto& core) {
            // Whatever SendRawCommand yields is not examined. The function reports 0 whenever the
            // call returns without throwing.
            core.SendRawCommand(data, len);
            return PELIX_OK;
        });
    });
}

// The core refuses, with 1, a frame too long for one transmission.
PELIX_API pelix_error pelix_UpdateDirectBufferByHash(orb_base_t* handle, uint16_t zoneId,
                                                     const uint8_t* data, size_t len, bool delta) {
    DeviceInternalBase* const object = internalOf(handle);
    // This is the cheap first bound. It stops absurd lengths before a call is entered, and the
    // core then applies the tighter one-transmission limit.
    if (object == nullptr || data == nullptr || len == 0 || len > kMaxDirectBufferArgument) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    return connected_command(*object, [zoneId, data, len, delta](auto& core) {
        // The core's own code is the result, so a frame too long for one transmission comes back
        // as 1 from here.
        return core.SendDirectBuffer(zoneId, data, len, delta);
    });
}

PELIX_API pelix_error pelix_UpdateDirectBuffer(orb_base_t* handle, const char* zone,
                                               const uint8_t* data, size_t len, bool delta) {
    DeviceInternalBase* const object = internalOf(handle);
    // The checks are the same as pelix_UpdateDirectBufferByHash, plus a non-null zone name.
    if (object == nullptr || zone == nullptr || data == nullptr || len == 0 ||
        len > kMaxDirectBufferArgument) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    return guarded([&] {
        // The id is derived inside guarded, before the call is entered, so a throw while deriving
        // it is handled like one from the command. The same name always yields the same id, so it
        // reaches the zone that the by-hash form addresses with that id.
        const std::uint16_t zoneId = pelix::internal::IDCreator::createId(zone);
        return run_command(*object, true, [zoneId, data, len, delta](auto& core) {
            return core.SendDirectBuffer(zoneId, data, len, delta);
        });
    });
}

// Validation only: nothing is made, stored or sent.
PELIX_API pelix_error pelix_CreateDirectBuffer(orb_base_t* handle, const char* zone, size_t length,
                                               int reserved) {
    (void)reserved;
    DeviceInternalBase* const object = internalOf(handle);
    // Only the handle, the zone pointer and a non-zero length are checked. No call is entered and
    // no connection is tested, so a disconnected device still gets 0.
    if (object == nullptr || zone == nullptr || length == 0) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    // Nothing records the zone or length, so a later update is not checked against them.
    return PELIX_OK;
}

// Sent whether or not the device counts as connected; reports nothing.
PELIX_API void pelix_RestartDevice(orb_base_t* handle, uint32_t delayMs) {
    DeviceInternalBase* const object = internalOf(handle);
    // Only an object with a device base is restarted. For any other, including one that internalOf
    // could not find, the function returns without doing anything.
    if (pelix::internal::BasePelixDevice* device = deviceBaseOf(object)) {
        try {
            // enterCall's code, including its refusal when the device is destroyed, is dropped
            // because there is no result to carry it. The delay passes to Restart unchanged.
            enterCall(*object, [&] {
                device->Restart(delayMs);
                return PELIX_OK;
            });
        } catch (...) {
            // Nothing to report to: the restart is lost.
        }
    }
}

}  // extern "C"
