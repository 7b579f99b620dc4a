#pragma once

// The device side's own codec of the wire protocol (COBS frames, packets,
// transmissions, RLE, and the device's payloads), written apart from the
// library's so that a misreading on either side shows. Shared by the scripted
// test peer and the device simulator. Pure: any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/RequestBuilder.hpp"
#include "protocol/Transmission.hpp"
#include "support/Bytes.hpp"

namespace pelix::test {

using internal::Request::RequestType;
using internal::Transmission::TransmissionType;

// One transmission the host sent, as the device received it (the decoder
// reads the other direction just as well).
struct HostMessage {
    TransmissionType type{};
    Bytes payload;  // RLE already undone when the host compressed it
    bool compressed = false;
    std::uint8_t version = 0;
};

// A request the host sent (a HostMessage of type Request, parsed).
struct HostRequest {
    RequestType type{};
    std::uint32_t id = 0;
    Bytes body;  // the bytes after the 5-byte request header
};

// The device's answer to a handshake.
struct HandshakeReply {
    std::uint8_t major = 4;
    std::uint8_t minor = 2;
    std::uint8_t patch = 7;
    std::int8_t status = 1;
    std::string deviceId = "PEER-0001";  // at most 24 bytes travel
};

// How the peer frames a transmission it sends.
struct FrameOptions {
    std::uint8_t version = 4;
    bool compress = false;  // RLE-encode the payload and set the compressed flag
};

// The 0x00-terminated COBS frames of one transmission, cut into packets as the
// host's packetiser cuts them.
Bytes encodeTransmission(TransmissionType type, const Bytes& payload,
                         const FrameOptions& options = {});
// Decodes the host's bytes (whole frames) into its transmissions; adds the
// frames and packets it could not decode to *errors when given.
std::vector<HostMessage> decodeHostBytes(const Bytes& bytes, int* errors = nullptr);
// The request inside a message of type Request, if it holds one.
std::optional<HostRequest> asRequest(const HostMessage& message);
// A run-length encoding the host's decompressor accepts.
Bytes rleEncode(const Bytes& data);
// The 22-byte event header (type, then the first 18 bytes of data, zero
// padded) followed by the extra text.
Bytes eventPayload(std::uint32_t type, const Bytes& data = {}, const Bytes& extra = {});
// A response payload: {type, id} then the data bytes.
Bytes responsePayload(std::uint8_t type, std::uint32_t id, const Bytes& data = {});
// The 55 data bytes of a handshake answer.
Bytes handshakeData(const HandshakeReply& reply);
// A module-data payload: the first record in the 5-byte header form, the
// others as {u16 id, u16 length, bytes}.
Bytes moduleDataPayload(const std::vector<std::pair<std::uint16_t, Bytes>>& records);

// Reassembles transmissions from a byte stream fed in pieces of any size;
// a frame or a transmission may span any number of feeds. One reader only.
class TransmissionDecoder {
  public:
    // Calls done(message) for each complete transmission; adds each frame,
    // packet or transmission it could not decode to errors.
    template <typename Done>
    void feed(const Bytes& bytes, int& errors, Done&& done) {
        for (std::uint8_t b : bytes) {
            if (b != 0) {
                frame_.push_back(b);
                continue;
            }
            if (!frame_.empty()) {
                std::optional<HostMessage> message = packet(errors);
                frame_.clear();
                if (message) {
                    done(std::move(*message));
                }
            }
        }
    }

  private:
    // The collected frame ended; a transmission when it was the last packet.
    std::optional<HostMessage> packet(int& errors);
    void reset();

    Bytes frame_;
    Bytes rx_;
    bool collecting_ = false;
    std::uint16_t expected_ = 0;
    std::uint16_t next_ = 0;
};

}  // namespace pelix::test
