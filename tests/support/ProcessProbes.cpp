#include "support/ProcessProbes.hpp"

#include <dirent.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/WaitUntil.hpp"

namespace pelix::test {

namespace {

// Entries of a /proc directory, without the descriptor opendir itself holds.
std::size_t countEntries(const char* path, bool ownDescriptor) {
    DIR* dir = opendir(path);
    if (dir == nullptr) {
        throw std::runtime_error(std::string("cannot list ") + path);
    }
    std::size_t count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            ++count;
        }
    }
    closedir(dir);
    return ownDescriptor ? count - 1 : count;
}

// The ids of the process's threads, ascending.
std::vector<pid_t> threadIds() {
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        throw std::runtime_error("cannot list /proc/self/task");
    }
    std::vector<pid_t> ids;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ids.push_back(static_cast<pid_t>(std::stol(entry->d_name)));
        }
    }
    closedir(dir);
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::chrono::nanoseconds cpuTime(clockid_t clock) {
    timespec now{};
    if (clock_gettime(clock, &now) != 0) {
        throw std::runtime_error("clock_gettime failed");
    }
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

std::size_t openDescriptorCount() {
    return countEntries("/proc/self/fd", true);
}

ThreadSnapshot::ThreadSnapshot() {
    // Some sanitizer runtimes start a thread of their own when the process
    // creates its first one; have that happen before any snapshot is taken,
    // so a snapshot taken before the first thread holds as a baseline.
    static const bool runtimeStarted = [] {
        pid_t tid = 0;
        std::thread([&tid] { tid = currentThreadId(); }).join();
        const std::string entry = "/proc/self/task/" + std::to_string(tid);
        waitUntil([&] { return access(entry.c_str(), F_OK) != 0; });
        return true;
    }();
    (void)runtimeStarted;
    ids_ = threadIds();
}

std::size_t ThreadSnapshot::startedSince() const {
    std::size_t count = 0;
    for (const pid_t id : threadIds()) {
        count += std::binary_search(ids_.begin(), ids_.end(), id) ? 0 : 1;
    }
    return count;
}

std::chrono::nanoseconds processCpuTime() {
    return cpuTime(CLOCK_PROCESS_CPUTIME_ID);
}

std::chrono::nanoseconds threadCpuTime() {
    return cpuTime(CLOCK_THREAD_CPUTIME_ID);
}

pid_t currentThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

bool threadSleeps(pid_t id) {
    std::ifstream file("/proc/self/task/" + std::to_string(id) + "/status");
    char state = 0;
    long long voluntarySwitches = -1;
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("State:", 0) == 0) {
            const std::size_t at = line.find_first_not_of(" \t", 6);
            state = at == std::string::npos ? 0 : line[at];
        } else if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            voluntarySwitches = std::stoll(line.substr(24));
        }
    }
    // A runnable thread that has never given up its processor by itself has
    // not reached a wait yet.
    return state == 'S' || state == 'D' || (state == 'R' && voluntarySwitches > 0);
}

}  // namespace pelix::test
