#pragma once

// What the process holds right now, for tests that check nothing leaks and
// nothing spins.

#include <chrono>
#include <cstddef>

namespace pelix::test {

// Open file descriptors (entries of /proc/self/fd).
std::size_t openDescriptorCount();
// Threads of the process (entries of /proc/self/task), counted after any
// thread a sanitizer runtime starts for itself.
std::size_t threadCount();
// CPU time used so far by the whole process, and by the calling thread. Their
// difference over a window is what the other threads used.
std::chrono::nanoseconds processCpuTime();
std::chrono::nanoseconds threadCpuTime();

}  // namespace pelix::test
