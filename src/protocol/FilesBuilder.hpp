#pragma once

// File messages: the 37-byte file header followed by the file data.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelix::internal::Files {

enum class FileType : std::uint8_t {
    Transfer = 0,
    SendConfig = 1,
    SetPixelBuffer = 2,
};

constexpr std::size_t kFileMetaSize = 32;

// On the wire: type, the little-endian data size, then 32 meta bytes whose
// meaning depends on the type.
struct __attribute__((packed)) FileHeader {
    FileType type{};
    std::uint32_t size = 0;
    std::uint8_t meta[kFileMetaSize] = {};
};
static_assert(sizeof(FileHeader) == 37, "FileHeader is 37 bytes");

// Static, stateless builders; safe on any thread. `size` is the low 32 bits
// of the data length; nothing here limits a message to one transmission.
class FilesBuilder {
  public:
    // A zeroed header with type and size, at most 32 meta bytes copied to
    // its meta field, then the data (none when data is null or dataLen is 0).
    static std::vector<std::uint8_t> build(FileType type, std::uint32_t size, const void* meta,
                                           std::size_t metaLen, const std::uint8_t* data,
                                           std::size_t dataLen);
    // The path's first 31 bytes at most; the last meta byte is always 0. A
    // null path gives an all-zero meta field.
    static std::vector<std::uint8_t> buildTransfer(const char* path, const std::uint8_t* data,
                                                   std::size_t len);
    static std::vector<std::uint8_t> buildSendConfig(const std::uint8_t* data, std::size_t len);
    // Meta bytes 0-1 and 2-3 carry the two values, little-endian.
    static std::vector<std::uint8_t> buildSetPixelBuffer(std::uint16_t first, std::uint16_t second,
                                                         const std::uint8_t* data, std::size_t len);
};

}  // namespace pelix::internal::Files
