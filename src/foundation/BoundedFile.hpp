#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace pelix::internal::util {

// The whole content of a regular file of at most maxBytes bytes; nothing for
// anything else (missing, unreadable, a directory, a FIFO, a device, a file
// over the bound, or one that grows past it while being read). Never blocks
// on a FIFO or device, never reads more than maxBytes + 1 bytes and never
// throws.
std::optional<std::string> readBoundedRegularFile(const std::string& path,
                                                  std::size_t maxBytes) noexcept;

}  // namespace pelix::internal::util
