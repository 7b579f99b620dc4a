#include "support/ProcessProbes.hpp"

#include <dirent.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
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
    std::ifstream file("/proc/self/task/" + std::to_string(id) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    // "id (name) state ...": the name may hold spaces and parentheses.
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos || nameEnd + 2 >= stat.size()) {
        return false;
    }
    const char state = stat[nameEnd + 2];
    return state == 'S' || state == 'D';
}

}  // namespace pelix::test
