/*
 * Wraps openpty: the master is made nonblocking and both ends close-on-exec. Master reads and
 * writes retry on EAGAIN and EINTR, waiting in poll against one deadline taken at the start, so
 * the time-out bounds the whole call rather than each wait. The slave descriptor is kept open for
 * the pair's lifetime and serves the attribute and queue queries.
 */
#include "support/PtyPair.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace pelix::test {

namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped at zero: a deadline already passed makes poll return at once instead of being given
    // a negative time-out, which would wait forever.
    return static_cast<int>(std::max<long long>(0, left));
}

// Waits for the events on fd until the deadline; false when it passed.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, msLeft(deadline));
        if (ready > 0) {
            return true;
        }
        // Zero means the deadline passed; any error other than EINTR also ends the wait, while
        // EINTR polls again with the time left.
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

}  // namespace

PtyPair::PtyPair() {
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    slavePath_ = name;
    // Nonblocking, so a write to a full slave queue returns EAGAIN and the deadline applies
    // instead of blocking.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

PtyPair::~PtyPair() {
    // Safe after an explicit closeMaster, which left the descriptor at -1.
    closeMaster();
    close(slave_);
}

termios PtyPair::slaveAttributes() const {
    termios attributes{};
    if (tcgetattr(slave_, &attributes) != 0) {
        throw std::runtime_error("tcgetattr on the slave failed");
    }
    return attributes;
}

void PtyPair::setSlaveAttributes(const termios& attributes) {
    if (tcsetattr(slave_, TCSANOW, &attributes) != 0) {
        throw std::runtime_error("tcsetattr on the slave failed");
    }
}

speed_t PtyPair::slaveInputSpeed() const {
    const termios attributes = slaveAttributes();
    return cfgetispeed(&attributes);
}

speed_t PtyPair::slaveOutputSpeed() const {
    const termios attributes = slaveAttributes();
    return cfgetospeed(&attributes);
}

std::size_t PtyPair::slaveInputPending() const {
    int pending = 0;
    // FIONREAD reports the bytes queued on the slave that no read has taken yet.
    if (ioctl(slave_, FIONREAD, &pending) != 0) {
        throw std::runtime_error("FIONREAD on the slave failed");
    }
    return static_cast<std::size_t>(pending);
}

bool PtyPair::writeMaster(const Bytes& bytes, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            // A partial write resumes from done on the next pass.
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            if (!waitFor(master_, POLLOUT, deadline)) {
                return false;
            }
        } else if (!(n < 0 && errno == EINTR)) {
            // A zero write or any other error gives up at once with false.
            return false;
        }
    }
    return true;
}

Bytes PtyPair::readMaster(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    Bytes out;
    while (out.size() < count && waitFor(master_, POLLIN, deadline)) {
        std::uint8_t buffer[4096];
        // Each read is capped at the bytes still wanted, so out never grows past count; on
        // time-out what came so far is returned.
        const ssize_t n = read(master_, buffer, std::min(sizeof buffer, count - out.size()));
        if (n > 0) {
            out.insert(out.end(), buffer, buffer + n);
        } else if (!(n < 0 && (errno == EAGAIN || errno == EINTR))) {
            // End of file or a real error stops the loop with the partial result.
            break;
        }
    }
    return out;
}

Bytes PtyPair::readSomeMaster(std::size_t max, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    Bytes out(max);
    while (waitFor(master_, POLLIN, deadline)) {
        // Returns after the first read that brings bytes, at most max of them; a time-out or an
        // error yields an empty result.
        const ssize_t n = read(master_, out.data(), max);
        if (n > 0) {
            out.resize(static_cast<std::size_t>(n));
            return out;
        }
        if (!(n < 0 && (errno == EAGAIN || errno == EINTR))) {
            break;
        }
    }
    return {};
}

void PtyPair::closeMaster() {
    if (master_ >= 0) {
        close(master_);
        // -1 marks the master closed, so a second call and the destructor do nothing.
        master_ = -1;
    }
}

}  // namespace pelix::test
