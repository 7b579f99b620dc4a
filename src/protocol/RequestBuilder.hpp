#pragma once

// Request messages: the 5-byte request header followed by the argument.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelix::internal::Request {

enum class RequestType : std::uint8_t {
    Handshake = 0,
    Status = 1,
    ProductSKU = 2,
    ProductSerialNumber = 3,
    ConfigHash = 4,
    AssignedId = 5,
    Faults = 6,
    ModuleStatus = 7,
    ModuleData = 8,
    LEDChannelStatus = 9,
    LEDZoneStatus = 10,
    LatestEvent = 11,
    EventFlags = 12,
    ConfigFull = 13,
};

constexpr std::uint8_t kLastRequestType = static_cast<std::uint8_t>(RequestType::ConfigFull);

// How the host is attached; the values are the device's. This library always
// announces itself with 2.
enum class HostConnectionSource : std::uint8_t {
    Library = 2,
};

// On the wire: type, then the id, little-endian.
struct __attribute__((packed)) RequestHeader {
    RequestType type;
    std::uint32_t requestId;
};
static_assert(sizeof(RequestHeader) == 5, "RequestHeader is five bytes");

// The record a caller fills and hands to the listener, which writes the drawn
// id into it before building the message. body[0] holds the source of a
// Handshake; types 7 to 10 carry a little-endian u16 in body[0..1].
struct __attribute__((packed)) Request {
    RequestType type{};
    std::uint32_t requestId = 0;
    std::uint8_t body[2] = {0, 0};

    std::uint16_t argument() const { return static_cast<std::uint16_t>(body[0] | (body[1] << 8)); }
    void setArgument(std::uint16_t value) {
        body[0] = static_cast<std::uint8_t>(value & 0xFF);
        body[1] = static_cast<std::uint8_t>(value >> 8);
    }
};
static_assert(sizeof(Request) == 7, "Request is seven bytes");

// Static, stateless builders; safe on any thread.
class RequestBuilder {
  public:
    // Type byte, the 4 id bytes, then len body bytes (none when body is null
    // or len is 0).
    static std::vector<std::uint8_t> build(RequestType type, std::uint32_t requestId,
                                           const void* body, std::size_t len);

    static std::vector<std::uint8_t> buildHandshake(std::uint32_t requestId,
                                                    HostConnectionSource source);
    static std::vector<std::uint8_t> buildStatus(std::uint32_t requestId);
    static std::vector<std::uint8_t> buildProductSKU(std::uint32_t requestId);
    static std::vector<std::uint8_t> buildProductSerialNumber(std::uint32_t requestId);
    static std::vector<std::uint8_t> buildConfigHash(std::uint32_t requestId);
    static std::vector<std::uint8_t> buildAssignedId(std::uint32_t requestId);
    static std::vector<std::uint8_t> buildFaults(std::uint32_t requestId);
    static std::vector<std::uint8_t> buildModuleStatus(std::uint32_t requestId,
                                                       std::uint16_t moduleId);
    static std::vector<std::uint8_t> buildModuleData(std::uint32_t requestId,
                                                     std::uint16_t moduleId);
    static std::vector<std::uint8_t> buildLEDChannelStatus(std::uint32_t requestId,
                                                           std::uint16_t channelId);
    static std::vector<std::uint8_t> buildLEDZoneStatus(std::uint32_t requestId,
                                                        std::uint16_t zoneId);
    static std::vector<std::uint8_t> buildLatestEvent(std::uint32_t requestId);
    static std::vector<std::uint8_t> buildEventFlags(std::uint32_t requestId);
    static std::vector<std::uint8_t> buildConfigFull(std::uint32_t requestId);

  private:
    static std::vector<std::uint8_t> withU16(RequestType type, std::uint32_t requestId,
                                             std::uint16_t argument);
};

}  // namespace pelix::internal::Request
