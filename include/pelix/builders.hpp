#pragma once

// Fluent builders for the device commands with many parameters. A builder
// holds the command's parameters with their defaults; nothing is sent before
// execute(), which sends the command at most once. Destroying a builder sends
// nothing.
//
// Every setter is ref-qualified: on a named builder it returns the builder by
// reference, on a temporary it returns a new builder by value, so a chain
// that starts on a temporary never leaves a reference to a destroyed object.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "pelix/animation.hpp"
#include "pelix/export.h"
#include "pelix/pelix_types.h"

namespace pelix {

namespace device {
class BaseOrblineVariant;
}

class PELIX_API IPelixBuilder {
  public:
    virtual ~IPelixBuilder() = default;
    virtual void execute() = 0;
    virtual bool isExecuted() const = 0;
    virtual void markExecuted() = 0;

  protected:
    IPelixBuilder() = default;
    IPelixBuilder(const IPelixBuilder&) = default;
    IPelixBuilder(IPelixBuilder&&) = default;
    IPelixBuilder& operator=(const IPelixBuilder&) = default;
    IPelixBuilder& operator=(IPelixBuilder&&) = default;
};

// The target and the executed flag shared by every builder; T is the
// concrete builder, which the setters return.
template <typename T>
class PELIX_API BuilderBase : public IPelixBuilder {
  public:
    T& ForZone(std::string_view zone) & {
        zoneId = std::string(zone);
        return self();
    }
    T ForZone(std::string_view zone) && {
        zoneId = std::string(zone);
        return std::move(self());
    }
    T& ForGroup(std::string_view group) & {
        groupId = std::string(group);
        return self();
    }
    T ForGroup(std::string_view group) && {
        groupId = std::string(group);
        return std::move(self());
    }

    bool isExecuted() const override { return executed; }
    void markExecuted() override { executed = true; }

    // Throws std::runtime_error unless a zone or a group is named.
    void validateTarget() const {
        if (!zoneId && !groupId) {
            throw std::runtime_error("Must call ForZone() or ForGroup() before executing");
        }
    }
    bool hasZone() const { return zoneId.has_value(); }
    const std::optional<std::string>& getZoneId() const { return zoneId; }
    const std::optional<std::string>& getGroupId() const { return groupId; }

  protected:
    BuilderBase() = default;

  private:
    T& self() { return static_cast<T&>(*this); }

    std::optional<std::string> zoneId;
    std::optional<std::string> groupId;
    bool executed = false;
};

namespace device {

// Runs a built-in animation on a zone or group. Starts with the animation's
// own colour and delay, forwards, repeating.
class PELIX_API AnimationBuilder : public BuilderBase<AnimationBuilder> {
  public:
    AnimationBuilder(const BaseOrblineVariant& device, led::Animation animation)
        : parentDevice(&device),
          animation(animation),
          color(defaultColor(animation)),
          delay(defaultDelay(animation)) {}

    // The animation's own colour, or (0, 0, 240) for a value without a record.
    static pelix_color defaultColor(led::Animation animation);
    // The animation's own delay, or 250 ms for a value without a record.
    static std::chrono::milliseconds defaultDelay(led::Animation animation);

    // Sends once to the zone (which wins over a group), else to the group.
    // Throws std::runtime_error without a target; a device without a handle
    // gets nothing, and the builder counts as executed. Other failures of the
    // command are not reported.
    void execute() override;

    AnimationBuilder& WithColor(pelix_color value) & {
        color = value;
        return *this;
    }
    AnimationBuilder WithColor(pelix_color value) && { return std::move(WithColor(value)); }
    // The device keeps the low 16 bits of the milliseconds.
    AnimationBuilder& WithDelay(std::chrono::milliseconds value) & {
        delay = value;
        return *this;
    }
    AnimationBuilder WithDelay(std::chrono::milliseconds value) && {
        return std::move(WithDelay(value));
    }
    AnimationBuilder& Reversed(bool value = true) & {
        reversed = value;
        return *this;
    }
    AnimationBuilder Reversed(bool value = true) && { return std::move(Reversed(value)); }
    AnimationBuilder& OneShot(bool value = true) & {
        oneShot = value;
        return *this;
    }
    AnimationBuilder OneShot(bool value = true) && { return std::move(OneShot(value)); }

  private:
    const BaseOrblineVariant* parentDevice;
    led::Animation animation;
    pelix_color color;
    std::chrono::milliseconds delay;
    bool reversed = false;
    bool oneShot = false;
};

// Shows an image sequence of the device's configuration on a matrix zone or
// group; by default its pixels take white.
class PELIX_API ImageSequenceBuilder : public BuilderBase<ImageSequenceBuilder> {
  public:
    ImageSequenceBuilder(const BaseOrblineVariant& device, std::string_view imageSequence)
        : parentDevice(&device), imageSequenceId(imageSequence) {}

    // As AnimationBuilder::execute.
    void execute() override;

    ImageSequenceBuilder& WithColor(pelix_color value) & {
        color = value;
        return *this;
    }
    ImageSequenceBuilder WithColor(pelix_color value) && { return std::move(WithColor(value)); }
    // false: the sequence keeps its own colours.
    ImageSequenceBuilder& ApplyColor(bool value = true) & {
        setColor = value;
        return *this;
    }
    ImageSequenceBuilder ApplyColor(bool value = true) && { return std::move(ApplyColor(value)); }
    ImageSequenceBuilder& OneShot(bool value = true) & {
        oneShot = value;
        return *this;
    }
    ImageSequenceBuilder OneShot(bool value = true) && { return std::move(OneShot(value)); }

  private:
    const BaseOrblineVariant* parentDevice;
    std::string imageSequenceId;
    pelix_color color{255, 255, 255};
    bool setColor = true;
    bool oneShot = false;
};

// Scrolls a text of at most 24 bytes on a matrix zone or group: by default
// white on black, 50 ms per step, direction, font and alignment 0, the
// flags byte 0x01, no vertical offset, repeating.
class PELIX_API MatrixTextBuilder : public BuilderBase<MatrixTextBuilder> {
  public:
    MatrixTextBuilder(const BaseOrblineVariant& device, std::string_view text)
        : parentDevice(&device), text(text) {}

    // As AnimationBuilder::execute; also throws std::length_error, and stays
    // unexecuted, when a connected device refuses a text over 24 bytes.
    void execute() override;

    MatrixTextBuilder& WithColor(pelix_color value) & {
        color = value;
        return *this;
    }
    MatrixTextBuilder WithColor(pelix_color value) && { return std::move(WithColor(value)); }
    MatrixTextBuilder& WithBackground(pelix_color value) & {
        backgroundColor = value;
        return *this;
    }
    MatrixTextBuilder WithBackground(pelix_color value) && {
        return std::move(WithBackground(value));
    }
    // The device keeps the low 16 bits of the milliseconds.
    MatrixTextBuilder& WithDelay(std::chrono::milliseconds value) & {
        delay = value;
        return *this;
    }
    MatrixTextBuilder WithDelay(std::chrono::milliseconds value) && {
        return std::move(WithDelay(value));
    }
    // Direction, font and alignment values are the device's; their low 8
    // bits travel.
    MatrixTextBuilder& WithScrollDirection(std::int32_t value) & {
        scrollDirection = value;
        return *this;
    }
    MatrixTextBuilder WithScrollDirection(std::int32_t value) && {
        return std::move(WithScrollDirection(value));
    }
    MatrixTextBuilder& WithFont(std::int32_t value) & {
        font = value;
        return *this;
    }
    MatrixTextBuilder WithFont(std::int32_t value) && { return std::move(WithFont(value)); }
    MatrixTextBuilder& WithAlign(std::int32_t value) & {
        align = value;
        return *this;
    }
    MatrixTextBuilder WithAlign(std::int32_t value) && { return std::move(WithAlign(value)); }
    MatrixTextBuilder& WithFlags(pelix_matrix_text_flags value) & {
        flags = value;
        return *this;
    }
    MatrixTextBuilder WithFlags(pelix_matrix_text_flags value) && {
        return std::move(WithFlags(value));
    }
    MatrixTextBuilder& WithYOffset(std::int8_t value) & {
        yOffset = value;
        return *this;
    }
    MatrixTextBuilder WithYOffset(std::int8_t value) && { return std::move(WithYOffset(value)); }
    MatrixTextBuilder& OneShot(bool value = true) & {
        oneShot = value;
        return *this;
    }
    MatrixTextBuilder OneShot(bool value = true) && { return std::move(OneShot(value)); }

  private:
    const BaseOrblineVariant* parentDevice;
    std::string text;
    pelix_color color{255, 255, 255};
    std::chrono::milliseconds delay{50};
    std::int32_t scrollDirection = 0;
    pelix_color backgroundColor{0, 0, 0};
    std::int32_t font = 0;
    std::int32_t align = 0;
    pelix_matrix_text_flags flags{1, 0, 0, 0, 0};
    std::int8_t yOffset = 0;
    bool oneShot = false;
};

}  // namespace device
}  // namespace pelix
