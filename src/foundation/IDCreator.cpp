#include "foundation/IDCreator.hpp"

#include "foundation/MD5.hpp"

namespace pelix::internal {

std::uint16_t IDCreator::createId(std::string_view name) {
    return createIdHelper(name);
}

std::uint16_t IDCreator::createId(const std::string& name) {
    return createIdHelper(std::string_view(name));
}

std::uint16_t IDCreator::createId(const char* name) {
    return createIdHelper(name == nullptr ? std::string_view() : std::string_view(name));
}

std::uint16_t IDCreator::createIdHelper(std::string_view name) {
    MD5 md5;
    // Names longer than 4 GiB are hashed in pieces the context accepts.
    const char* p = name.data();
    std::size_t left = name.size();
    while (left > 0) {
        const std::uint32_t chunk =
            left > 0x40000000u ? 0x40000000u : static_cast<std::uint32_t>(left);
        md5.Update(p, chunk);
        p += chunk;
        left -= chunk;
    }
    std::uint8_t digest[16];
    md5.Finalize(digest);
    return static_cast<std::uint16_t>((digest[14] << 8) | digest[15]);
}

}  // namespace pelix::internal
