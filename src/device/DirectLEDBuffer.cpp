/*
 * Builds SetDirectBuffer messages for one zone. Each accepted frame is zero-padded to a multiple
 * of 4 bytes, sent whole or as a DeltaCompressor delta against the stored padded previous frame,
 * and then stored in its place. The vector overload and forceFullUpdate both go through the
 * pointer update, and reset drops the stored frame so the next message is full.
 */
#include "device/DirectLEDBuffer.hpp"

#include <cstring>
#include <utility>

#include "device/DeltaCompressor.hpp"
#include "foundation/IDCreator.hpp"
#include "protocol/CommandBuilder.hpp"

namespace pelix::internal {

// (4084 - 7) / 4 * 4 = 1019 * 4 = 4076; 1358 LEDs take 4074 bytes, while 1359 would take 4077.
static_assert(DirectLEDBuffer::kMaxFrameLength == 4076, "1358 RGB LEDs fit, 1359 do not");

DirectLEDBuffer::DirectLEDBuffer(std::string_view zoneName, std::size_t frameLength)
    : DirectLEDBuffer(IDCreator::createId(zoneName), frameLength) {}

DirectLEDBuffer::DirectLEDBuffer(std::uint16_t zoneId, std::size_t frameLength)
    : zoneId(zoneId), frameLength(frameLength), paddedLength(calculatePaddedLength(frameLength)) {}

std::size_t DirectLEDBuffer::calculatePaddedLength(std::size_t n) {
    // Examples: 10 -> 10 + 4 - 2 = 12, 12 -> 12, 0 -> 0.
    return n % 4 == 0 ? n : n + 4 - n % 4;
}

std::vector<std::uint8_t> DirectLEDBuffer::update(const std::uint8_t* frame, std::size_t length,
                                                  bool allowDelta) {
    // Checking the unpadded length first also keeps the padding arithmetic
    // away from lengths where it would wrap.
    if (length != frameLength || frameLength > kMaxFrameLength) {
        return {};
    }
    // Padding bytes stay zero. For a frame length of 0 this vector is empty, so nothing is ever
    // stored and every message is full.
    std::vector<std::uint8_t> current(paddedLength, 0);
    if (frame != nullptr && length > 0) {
        std::memcpy(current.data(), frame, length);
    }

    const bool delta = allowDelta && !previousBuffer.empty();
    std::vector<std::uint8_t> deltaBytes;
    if (delta) {
        DeltaCompressor::encode(current.data(), previousBuffer.data(), paddedLength, deltaBytes);
    }
    // The u16 cast holds because frameLength, and so its padding, is at most 4076 here.
    auto message = Command::CommandBuilder::buildSetDirectBuffer(
        zoneId, delta ? deltaBytes.data() : current.data(),
        static_cast<std::uint16_t>(paddedLength), delta);
    // Stored after full frames too, so the next delta is taken against what was last built.
    previousBuffer = std::move(current);
    return message;
}

std::vector<std::uint8_t> DirectLEDBuffer::update(const std::vector<std::uint8_t>& frame,
                                                  bool allowDelta) {
    return update(frame.data(), frame.size(), allowDelta);
}

std::vector<std::uint8_t> DirectLEDBuffer::forceFullUpdate(const std::uint8_t* frame,
                                                           std::size_t length) {
    return update(frame, length, false);
}

void DirectLEDBuffer::reset() {
    previousBuffer.clear();
}

bool DirectLEDBuffer::hasPreviousBuffer() const {
    return !previousBuffer.empty();
}

}  // namespace pelix::internal
