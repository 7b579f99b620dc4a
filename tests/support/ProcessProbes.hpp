#pragma once

// What the process holds right now, for tests that check nothing leaks and
// nothing spins, and what its threads are doing.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <vector>

namespace pelix::test {

// Open file descriptors (entries of /proc/self/fd).
std::size_t openDescriptorCount();
// The process's threads (entries of /proc/self/task) at one moment, taken
// after any thread a sanitizer runtime starts for itself, to tell later how
// many threads started since are still there. The threads are told apart by
// their ids, not counted: a thread still ending when the snapshot was taken
// would make every later count look one short. A joined thread stays listed
// for a moment after the join returns, and a detached one (a port's reader
// whose stream was closed from its own callback) ends whenever it gets a
// processor, on a loaded machine well into the next test.
class ThreadSnapshot {
  public:
    ThreadSnapshot();
    // Threads of the process now that the snapshot does not hold.
    std::size_t startedSince() const;

  private:
    std::vector<pid_t> ids_;  // ascending
};

// CPU time used so far by the whole process, and by the calling thread. Their
// difference over a window is what the other threads used.
std::chrono::nanoseconds processCpuTime();
std::chrono::nanoseconds threadCpuTime();
// The calling thread's id among the process's tasks.
pid_t currentThreadId();
// Whether the thread of that id waits right now: it sleeps in the kernel, as
// while it waits for a lock another thread holds, or it is ready to run after
// it has slept before, as a waiter woken (by a signal, a time-out, room to
// write) that a loaded machine has not yet given a processor. A thread that
// has never slept is still on its way to its wait. False once it has ended.
bool threadSleeps(pid_t id);

}  // namespace pelix::test
