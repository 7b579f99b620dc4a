#pragma once

// Byte-vector helpers for byte-exact expectations.

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace pelix::test {

using Bytes = std::vector<std::uint8_t>;

// "01 0a ff" -> {0x01, 0x0A, 0xFF}
inline Bytes fromHex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
    }
    return out;
}

// {0x01, 0x0A} -> "01 0A " (for readable failure messages)
inline std::string toHex(const Bytes& bytes) {
    std::string out;
    char buf[4];
    for (auto v : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", v);
        out += buf;
    }
    return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

}  // namespace pelix::test
