#pragma once

// Checks of what the library's own structure guarantees, on in debug and
// sanitizer builds (PELIX_CHECKED), compiled out elsewhere. A failed check
// is a fault of the library: it says where and aborts.

#if !defined(NDEBUG) || defined(PELIX_CHECKED)
// Also what the library builds in for its own tests only.
#define PELIX_CHECKED_BUILD 1
#define PELIX_CHECK(condition)          \
    ((condition) ? static_cast<void>(0) \
                 : ::pelix::internal::checkFailed(#condition, __FILE__, __LINE__))
#else
#define PELIX_CHECKED_BUILD 0
#define PELIX_CHECK(condition) static_cast<void>(0)
#endif

namespace pelix::internal {

[[noreturn]] void checkFailed(const char* condition, const char* file, int line) noexcept;

}  // namespace pelix::internal
