#pragma once

// Records the device sends to the host at the start of a transmission's
// payload: responses (and the handshake answer inside one) and module data.
// All packed little-endian, copied out of buffers with memcpy only.

#include <cstddef>
#include <cstdint>
#include <type_traits>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "wire records are copied to and from buffers as they stand in memory");

namespace pelix::internal::Response {

constexpr std::size_t kResponseDataSize = 55;

struct __attribute__((packed)) ResponseHeader {
    std::uint8_t type;  // the RequestType of the request answered
    std::uint32_t requestId;
};
static_assert(sizeof(ResponseHeader) == 5);

// What a request returns: the header and the first 55 data bytes (zero where
// the device sent fewer).
struct __attribute__((packed)) Response {
    ResponseHeader header;
    std::uint8_t data[kResponseDataSize];
};
static_assert(sizeof(Response) == 60);
static_assert(std::is_trivially_copyable_v<Response>);

constexpr std::size_t kDeviceIdSize = 24;

// The data of a handshake answer.
struct __attribute__((packed)) ResponseHandshakeInfo {
    std::int8_t status;  // a pelix_status value
    std::uint8_t unread[27];
    char deviceId[kDeviceIdSize];  // zero-terminated only when shorter than 24
    std::uint8_t versionMajor;
    std::uint8_t versionMinor;
    std::uint8_t versionPatch;
};
static_assert(sizeof(ResponseHandshakeInfo) == kResponseDataSize);
static_assert(std::is_trivially_copyable_v<ResponseHandshakeInfo>);

}  // namespace pelix::internal::Response

namespace pelix::internal::ModuleData {

// Head of a module-data payload; the first record's bytes follow it, then
// further records as {u16 id, u16 length, bytes}.
struct __attribute__((packed)) ModuleDataHeader {
    std::uint8_t unread;
    std::uint16_t moduleId;
    std::uint16_t firstLength;
};
static_assert(sizeof(ModuleDataHeader) == 5);

}  // namespace pelix::internal::ModuleData
