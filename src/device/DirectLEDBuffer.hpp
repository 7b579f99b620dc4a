#pragma once

// The per-zone state of a direct-LED stream: the frame length and the last
// frame sent, from which each new frame becomes a full or an XOR-delta
// SetDirectBuffer message. No lock: one owner uses it from one thread at a
// time.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pelix::internal {

class DirectLEDBuffer {
  public:
    // Largest message one transmission carries (4096 minus its 12-byte header).
    static constexpr std::size_t kMaxMessageLength = 4084;
    // Command header plus the zone id, length and flags in front of the frame.
    static constexpr std::size_t kMessageOverhead = 7;
    // Longest frame whose padded message still fits: 1358 RGB LEDs.
    static constexpr std::size_t kMaxFrameLength = (kMaxMessageLength - kMessageOverhead) / 4 * 4;

    DirectLEDBuffer(std::string_view zoneName, std::size_t frameLength);
    DirectLEDBuffer(std::uint16_t zoneId, std::size_t frameLength);

    // n rounded up to a multiple of 4.
    static std::size_t calculatePaddedLength(std::size_t n);

    // The message for this frame: a delta against the previous frame when
    // allowDelta is set and there is one, else the whole frame. Empty, with the
    // previous frame kept, when length differs from the frame length or the
    // message would not fit one transmission.
    std::vector<std::uint8_t> update(const std::uint8_t* frame, std::size_t length,
                                     bool allowDelta);
    std::vector<std::uint8_t> update(const std::vector<std::uint8_t>& frame, bool allowDelta);
    std::vector<std::uint8_t> forceFullUpdate(const std::uint8_t* frame, std::size_t length);
    // Forget the previous frame: the next update is full.
    void reset();
    bool hasPreviousBuffer() const;

  private:
    std::uint16_t zoneId;
    std::size_t frameLength;
    std::size_t paddedLength;
    // Empty, or paddedLength bytes whose tail from frameLength on is zero.
    std::vector<std::uint8_t> previousBuffer;
};

}  // namespace pelix::internal
