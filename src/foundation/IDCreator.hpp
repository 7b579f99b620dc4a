#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelix::internal {

// Names travel on the wire as the last two bytes of their MD5 digest.
// createId answers recently used names (up to 32 bytes) from a small fixed
// table of earlier answers; createIdHelper always hashes. Both may be called
// from any thread at the same time.
class IDCreator {
  public:
    static std::uint16_t createId(std::string_view name);
    static std::uint16_t createId(const std::string& name);
    // String literals would otherwise be ambiguous between the two forms above.
    static std::uint16_t createId(const char* name);
    static std::uint16_t createIdHelper(std::string_view name);
};

}  // namespace pelix::internal
