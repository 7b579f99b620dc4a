#include "support/FailingAllocation.hpp"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace pelix::test::allocation {

thread_local long count = 0;
thread_local long failAt = -1;

}  // namespace pelix::test::allocation

void* operator new(std::size_t size) {
    namespace allocation = pelix::test::allocation;
    if (allocation::count++ == allocation::failAt) {
        allocation::failAt = -1;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

// The nothrow form allocates from the same heap, so the operator delete below
// frees what either form made (the library uses both).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

// These are the replacement pair of the operator new above; GCC, seeing
// through the inlining, takes free() here for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop
