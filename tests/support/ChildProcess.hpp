#pragma once

// A program run by a test as a child process: its standard output and error
// are collected through pipes, and it is killed and reaped when the object
// goes, so that a failing test leaves no process behind. Header-only, and
// free of the library, so that tests linking only the shared library use it
// too. One thread (the test's) uses an object.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace pelix::test {

class ChildProcess {
  public:
    using Clock = std::chrono::steady_clock;

    ChildProcess(const std::string& program, const std::vector<std::string>& args) {
        int out[2];
        int err[2];
        if (!cloexecPipe(out) || !cloexecPipe(err)) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
        if (rc != 0) {
            ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(rc);
            pid_ = -1;
        }
    }

    ~ChildProcess() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {out_, err_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The next line of standard output, taken off what out() holds; nullopt
    // when the output ends or the time-out passes first.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (stdout_.find('\n') == std::string::npos && readSome(out_, stdout_, deadline)) {
        }
        const auto eol = stdout_.find('\n');
        if (eol == std::string::npos) {
            return std::nullopt;
        }
        std::string line = stdout_.substr(0, eol);
        stdout_.erase(0, eol + 1);
        return line;
    }

    // Waits for the process to end and reaps it, collecting both outputs:
    // the exit status, -signal when killed, nullopt on time-out.
    std::optional<int> waitExit(std::chrono::milliseconds timeout) {
        if (status_ || pid_ <= 0) {
            return status_;
        }
        const auto deadline = Clock::now() + timeout;
        // Both pipes at once, so that neither fills up while the other is read.
        for (;;) {
            pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
            if (out_ < 0 && err_ < 0) {
                break;
            }
            const int n = poll(fds, 2, msLeft(deadline));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return std::nullopt;
            }
            drain(fds[0], out_, stdout_);
            drain(fds[1], err_, stderr_);
        }
        // The outputs close at exit, unless the process closed them itself.
        for (;;) {
            int status = 0;
            const pid_t got = wait4(pid_, &status, WNOHANG, &usage_);
            if (got == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
                return status_;
            }
            if (got < 0 || Clock::now() >= deadline) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Sends a signal unless the process has been reaped.
    bool signal(int number) { return pid_ > 0 && !status_ && kill(pid_, number) == 0; }

    // After waitExit: what the process wrote (out() without the lines that
    // readLine took), and the processor time it used.
    const std::string& out() const { return stdout_; }
    const std::string& err() const { return stderr_; }
    double cpuSeconds() const {
        auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
        return seconds(usage_.ru_utime) + seconds(usage_.ru_stime);
    }

  private:
    static bool cloexecPipe(int fds[2]) {
        if (pipe(fds) != 0) {
            return false;
        }
        // Other children must not hold these ends open.
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        fcntl(fds[1], F_SETFD, FD_CLOEXEC);
        return true;
    }

    static int msLeft(Clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        return static_cast<int>(std::max<long long>(left.count(), 0));
    }

    // One read from fd when poll found it ready; closes it at end of file.
    static void drain(const pollfd& ready, int& fd, std::string& into) {
        if (fd < 0 || ready.revents == 0) {
            return;
        }
        char buf[4096];
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got > 0) {
            into.append(buf, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            close(fd);
            fd = -1;
        }
    }

    // False at end of file or at the deadline.
    static bool readSome(int fd, std::string& into, Clock::time_point deadline) {
        if (fd < 0) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, msLeft(deadline)) <= 0) {
            return false;
        }
        char buf[4096];
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got <= 0) {
            return false;
        }
        into.append(buf, static_cast<std::size_t>(got));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string stdout_;
    std::string stderr_;
    std::optional<int> status_;
    rusage usage_{};
};

}  // namespace pelix::test
