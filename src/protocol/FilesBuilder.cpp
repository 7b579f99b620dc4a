/*
 * Assembles file messages as a 37-byte header (type byte, 32-bit size, 32 meta bytes) followed by
 * the data. The three typed builders only prepare the meta bytes and the size, and all of them
 * pass through build.
 */
#include "protocol/FilesBuilder.hpp"

#include <algorithm>
#include <cstring>

#include "protocol/MessageBytes.hpp"

namespace pelix::internal::Files {

namespace bytes = MessageBytes;

std::vector<std::uint8_t> FilesBuilder::build(FileType type, std::uint32_t size, const void* meta,
                                              std::size_t metaLen, const std::uint8_t* data,
                                              std::size_t dataLen) {
    // Zeroed first, so short or absent meta leaves the rest of the field 0; meta longer than 32
    // bytes is cut.
    std::uint8_t metaField[kFileMetaSize] = {};
    if (meta != nullptr && metaLen > 0) {
        std::memcpy(metaField, meta, std::min(metaLen, kFileMetaSize));
    }
    const std::size_t dataSize = data != nullptr ? dataLen : 0;

    std::vector<std::uint8_t> out;
    out.reserve(sizeof(FileHeader) + dataSize);
    out.push_back(static_cast<std::uint8_t>(type));
    // size is written as given and is not checked against dataLen, so the two can differ.
    // buildTransfer with 100 data bytes gives a 137-byte message.
    bytes::appendU32(out, size);
    bytes::appendBytes(out, metaField, sizeof metaField);
    bytes::appendBytes(out, data, dataSize);
    return out;
}

std::vector<std::uint8_t> FilesBuilder::buildTransfer(const char* path, const std::uint8_t* data,
                                                      std::size_t len) {
    std::uint8_t meta[kFileMetaSize] = {};
    if (path != nullptr) {
        // Never read past the 31 bytes that can travel: the path need not be
        // terminated within them.
        std::memcpy(meta, path, strnlen(path, kFileMetaSize - 1));
    }
    // The size field is len cut to 32 bits, which matches the data that follows whenever len fits.
    return build(FileType::Transfer, static_cast<std::uint32_t>(len), meta, sizeof meta, data, len);
}

std::vector<std::uint8_t> FilesBuilder::buildSendConfig(const std::uint8_t* data, std::size_t len) {
    return build(FileType::SendConfig, static_cast<std::uint32_t>(len), nullptr, 0, data, len);
}

std::vector<std::uint8_t> FilesBuilder::buildSetPixelBuffer(std::uint16_t first,
                                                            std::uint16_t second,
                                                            const std::uint8_t* data,
                                                            std::size_t len) {
    // Four meta bytes are supplied; build leaves the remaining 28 at zero.
    std::vector<std::uint8_t> meta;
    meta.reserve(4);
    bytes::appendU16(meta, first);
    bytes::appendU16(meta, second);
    return build(FileType::SetPixelBuffer, static_cast<std::uint32_t>(len), meta.data(),
                 meta.size(), data, len);
}

}  // namespace pelix::internal::Files
