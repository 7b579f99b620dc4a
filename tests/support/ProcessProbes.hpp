#pragma once

// What the process holds right now, for tests that check nothing leaks and
// nothing spins, and what its threads are doing.

#include <sys/types.h>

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
// The calling thread's id among the process's tasks.
pid_t currentThreadId();
// Whether the thread of that id sleeps in the kernel right now, as while it
// waits for a lock another thread holds. False once it has ended.
bool threadSleeps(pid_t id);

}  // namespace pelix::test
