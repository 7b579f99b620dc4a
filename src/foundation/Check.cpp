/*
 * Reports a failed PELIX_CHECK on stderr, with its condition text, file and line, then aborts the
 * process.
 */
#include "foundation/Check.hpp"

#include <cstdio>
#include <cstdlib>

namespace pelix::internal {

void checkFailed(const char* condition, const char* file, int line) noexcept {
    std::fprintf(stderr, "[  Pelix   ] FATAL - check failed: %s (%s:%d)\n", condition, file, line);
    // Aborting here keeps the [[noreturn]] promise that the header declares.
    std::abort();
}

}  // namespace pelix::internal
