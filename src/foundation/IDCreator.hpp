#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelix::internal {

// Names travel on the wire as the last two bytes of their MD5 digest.
class IDCreator {
  public:
    static std::uint16_t createId(std::string_view name);
    static std::uint16_t createId(const std::string& name);
    // String literals would otherwise be ambiguous between the two forms above.
    static std::uint16_t createId(const char* name);
    static std::uint16_t createIdHelper(std::string_view name);
};

}  // namespace pelix::internal
