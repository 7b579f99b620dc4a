/*
 * Serializes host requests into byte vectors: a type byte, the four request-id bytes, then an
 * optional body. Every named builder forwards to build. Module, LED channel and LED zone requests
 * go through withU16 to carry a 16-bit id; the handshake carries its connection source as one
 * byte; the rest send no body.
 */
#include "protocol/RequestBuilder.hpp"

#include "protocol/MessageBytes.hpp"

namespace pelix::internal::Request {

namespace bytes = MessageBytes;

std::vector<std::uint8_t> RequestBuilder::build(RequestType type, std::uint32_t requestId,
                                                const void* body, std::size_t len) {
    // A null body gives no body bytes whatever len says, so build(Status, id, nullptr, 0) returns
    // just the five header bytes.
    const std::size_t bodySize = body != nullptr ? len : 0;
    std::vector<std::uint8_t> out;
    // Reserving header plus body up front lets the three appends fill the vector without
    // reallocating.
    out.reserve(sizeof(RequestHeader) + bodySize);
    out.push_back(static_cast<std::uint8_t>(type));
    bytes::appendU32(out, requestId);
    bytes::appendBytes(out, body, bodySize);
    return out;
}

std::vector<std::uint8_t> RequestBuilder::withU16(RequestType type, std::uint32_t requestId,
                                                  std::uint16_t argument) {
    // Low byte first, as Request::setArgument stores it: 0x012C becomes {0x2C, 0x01}, giving a
    // seven-byte message.
    const std::uint8_t le[2] = {static_cast<std::uint8_t>(argument & 0xFF),
                                static_cast<std::uint8_t>(argument >> 8)};
    return build(type, requestId, le, sizeof le);
}

std::vector<std::uint8_t> RequestBuilder::buildHandshake(std::uint32_t requestId,
                                                         HostConnectionSource source) {
    // The enum value itself is the wire byte; Library sends 2, making a six-byte handshake.
    const auto byte = static_cast<std::uint8_t>(source);
    return build(RequestType::Handshake, requestId, &byte, 1);
}

std::vector<std::uint8_t> RequestBuilder::buildStatus(std::uint32_t requestId) {
    return build(RequestType::Status, requestId, nullptr, 0);
}

std::vector<std::uint8_t> RequestBuilder::buildProductSKU(std::uint32_t requestId) {
    return build(RequestType::ProductSKU, requestId, nullptr, 0);
}

std::vector<std::uint8_t> RequestBuilder::buildProductSerialNumber(std::uint32_t requestId) {
    return build(RequestType::ProductSerialNumber, requestId, nullptr, 0);
}

std::vector<std::uint8_t> RequestBuilder::buildConfigHash(std::uint32_t requestId) {
    return build(RequestType::ConfigHash, requestId, nullptr, 0);
}

std::vector<std::uint8_t> RequestBuilder::buildAssignedId(std::uint32_t requestId) {
    return build(RequestType::AssignedId, requestId, nullptr, 0);
}

std::vector<std::uint8_t> RequestBuilder::buildFaults(std::uint32_t requestId) {
    return build(RequestType::Faults, requestId, nullptr, 0);
}

std::vector<std::uint8_t> RequestBuilder::buildModuleStatus(std::uint32_t requestId,
                                                            std::uint16_t moduleId) {
    // Types 7 to 10 differ only in the type byte ahead of the same two-byte id.
    return withU16(RequestType::ModuleStatus, requestId, moduleId);
}

std::vector<std::uint8_t> RequestBuilder::buildModuleData(std::uint32_t requestId,
                                                          std::uint16_t moduleId) {
    return withU16(RequestType::ModuleData, requestId, moduleId);
}

std::vector<std::uint8_t> RequestBuilder::buildLEDChannelStatus(std::uint32_t requestId,
                                                                std::uint16_t channelId) {
    return withU16(RequestType::LEDChannelStatus, requestId, channelId);
}

std::vector<std::uint8_t> RequestBuilder::buildLEDZoneStatus(std::uint32_t requestId,
                                                             std::uint16_t zoneId) {
    return withU16(RequestType::LEDZoneStatus, requestId, zoneId);
}

std::vector<std::uint8_t> RequestBuilder::buildLatestEvent(std::uint32_t requestId) {
    return build(RequestType::LatestEvent, requestId, nullptr, 0);
}

std::vector<std::uint8_t> RequestBuilder::buildEventFlags(std::uint32_t requestId) {
    return build(RequestType::EventFlags, requestId, nullptr, 0);
}

std::vector<std::uint8_t> RequestBuilder::buildConfigFull(std::uint32_t requestId) {
    return build(RequestType::ConfigFull, requestId, nullptr, 0);
}

}  // namespace pelix::internal::Request
