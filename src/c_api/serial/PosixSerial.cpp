#include "c_api/serial/PosixSerial.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "foundation/Logger.hpp"
#include "pelix/pelix.h"

namespace pelix_c_sdk::serial {

namespace {

constexpr int kDefaultBaud = 115200;
// Bounds both the latency of stopping the reader and its back-off after a
// failed pass.
constexpr int kPollTimeoutMs = 50;
constexpr std::chrono::milliseconds kBackOff{kPollTimeoutMs};
// How long a write waits for room in the output buffer before it gives up
// on the rest of its bytes.
constexpr std::chrono::milliseconds kWriteStall{1000};
constexpr std::size_t kReadChunk = 512;
// How often a close looks again whether the device has taken its output.
constexpr std::chrono::milliseconds kDrainPoll{5};

constexpr const char* kTag = "PosixSerial";

#if PELIX_CHECKED_BUILD
std::atomic<int (*)(int)> outputQueueProbe{nullptr};
#endif

// The bytes queued for the device and not yet sent; 0 when the terminal
// cannot tell (a pseudo-terminal never can, and keeps its bytes for the
// other side across a close anyway).
int output_queued(int fd) {
#if PELIX_CHECKED_BUILD
    if (int (*probe)(int) = outputQueueProbe.load()) {
        return probe(fd);
    }
#endif
    int queued = 0;
    return ::ioctl(fd, TIOCOUTQ, &queued) == 0 ? queued : 0;
}

// The port whose reader loop runs on this thread, so that stopping or
// closing from inside the read callback never joins the calling thread.
thread_local const PosixSerial* t_reading_port = nullptr;

// Waits for room to write; false on the stall time-out, at the caller's
// deadline, once the wake descriptor is readable (the writes are
// interrupted), on a hang-up or an error.
bool wait_writable(int fd, int wake, std::chrono::steady_clock::time_point limit) {
    const auto deadline = std::min(limit, std::chrono::steady_clock::now() + kWriteStall);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // A negative descriptor is ignored by poll.
        pollfd entries[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
        const int ready =
            ::poll(entries, 2, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready > 0) {
            return entries[1].revents == 0 && (entries[0].revents & POLLOUT) != 0;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

// Writes all bytes, waiting for room; answers how many went out.
std::size_t write_fully(const PosixSerial& port, const std::uint8_t* data, std::size_t len,
                        std::chrono::steady_clock::time_point deadline) {
    const int fd = port.port_fd;
    std::size_t written = 0;
    while (written < len && !port.writes_interrupted()) {
        const ssize_t count = ::write(fd, data + written, len - written);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            wait_writable(fd, port.wake_fd(), deadline)) {
            continue;
        }
        break;  // stalled, past the deadline or failed
    }
    return written;
}

void report_in_use(const char* path) {
    report_line(std::string("[SDK] Serial port ") + path +
                " is in use by another handle or process\n");
}

enum class Claim { Held, InUse, Failed };

// Claims the device for the port's descriptor alone. The advisory lock is
// what holds against every opener that takes it, root included, and since it
// belongs to the open file description it also refuses a second open in this
// process; exclusive mode refuses further opens of the terminal by anyone
// else who is not root.
Claim claim(PosixSerial& port) {
    while (::flock(port.port_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return Claim::InUse;
        }
        if (errno != EINTR) {
            return Claim::Failed;
        }
    }
    if (::ioctl(port.port_fd, TIOCEXCL) != 0) {
        return Claim::Failed;
    }
    port.exclusive = true;
    return Claim::Held;
}

}  // namespace

#if PELIX_CHECKED_BUILD
void SetOutputQueueProbeForTesting(int (*probe)(int fd)) {
    outputQueueProbe.store(probe);
}
#endif

void report_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

PosixSerial::PosixSerial() = default;

PosixSerial::~PosixSerial() {
    close();
}

bool PosixSerial::on_reader_thread() const {
    return t_reading_port == this;
}

void PosixSerial::start_thread() {
    if (running.load()) {
        return;
    }
    if (on_reader_thread()) {
        // Stopped and restarted from inside the callback: the loop in
        // progress simply carries on.
        running.store(true);
        return;
    }
    // A reader stopped from its own callback may still be finishing.
    std::thread previous;
    {
        std::lock_guard<std::mutex> lock(thread_mutex_);
        previous = std::move(reader);
    }
    if (previous.joinable()) {
        previous.join();
    }
    running.store(true);
    try {
        std::lock_guard<std::mutex> lock(thread_mutex_);
        reader = std::thread(&PosixSerial::reader_loop, this, port_fd);
    } catch (...) {
        running.store(false);
        throw;
    }
}

void PosixSerial::stop_thread() {
    running.store(false);
    if (on_reader_thread()) {
        return;
    }
    std::thread previous;
    {
        std::lock_guard<std::mutex> lock(thread_mutex_);
        previous = std::move(reader);
    }
    if (previous.joinable()) {
        previous.join();
    }
}

void PosixSerial::close() {
    stop_thread();
    release_device();
    for (int* fd : {&wake_read_fd_, &wake_write_fd_}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

void PosixSerial::release_device() {
    if (port_fd < 0) {
        return;
    }
    // A port that was never handed out wrote nothing: whatever is queued
    // belongs to whoever holds the terminal.
    if (handed_out) {
        drain_output();
        handed_out = false;
    }
    // Exclusive mode belongs to the terminal, not to the descriptor: it
    // would outlive the close while anyone else keeps the terminal open.
    if (exclusive) {
        ::ioctl(port_fd, TIOCNXCL);
        exclusive = false;
    }
    // The lock goes with the descriptor.
    ::close(port_fd);
    port_fd = -1;
}

void PosixSerial::drain_output() {
    // The commands behind these bytes were reported as sent, so the device
    // gets a moment to take them. Not for long: closing a serial device
    // waits until its output has drained, which a device that stopped
    // reading never lets happen, so what is left then is dropped.
    const auto deadline = std::chrono::steady_clock::now() + kCloseDrain;
    int queued = output_queued(port_fd);
    while (queued > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kDrainPoll);
        queued = output_queued(port_fd);
    }
    if (queued > 0) {
        ::tcflush(port_fd, TCOFLUSH);
        pelix::internal::ConsoleLogger::getInstance().logWarning(
            kTag, "Closed with %d bytes not sent: the device did not take them within %d ms",
            queued, static_cast<int>(kCloseDrain.count()));
    }
}

bool PosixSerial::open_wake() {
    int fds[2] = {-1, -1};
    if (::pipe(fds) != 0) {
        return false;
    }
    wake_read_fd_ = fds[0];
    wake_write_fd_ = fds[1];
    for (const int fd : fds) {
        if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 ||
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
            return false;  // close() releases both
        }
    }
    return true;
}

void PosixSerial::interrupt_writes() noexcept {
    if (writes_interrupted_.exchange(true) || wake_write_fd_ < 0) {
        return;
    }
    static constexpr std::uint8_t kWake = 1;
    // Written once into an empty pipe, so it cannot be full; should it fail
    // all the same, the writer still sees the flag within its stall time.
    const ssize_t written = ::write(wake_write_fd_, &kWake, 1);
    static_cast<void>(written);
}

void PosixSerial::close_from_reader() {
    running.store(false);
    {
        std::lock_guard<std::mutex> lock(thread_mutex_);
        if (!reader.joinable() || reader.get_id() != std::this_thread::get_id()) {
            return;
        }
        reader.detach();
        close_requested_ = true;
    }
    // The reader never reads again once the callback in progress has
    // returned, and nothing writes any more: the device is free for another
    // opener now, not only once the reader has unwound.
    release_device();
}

pelix_error PosixSerial::set_threading(bool enable) {
    if (enable == threaded) {
        return PELIX_OK;
    }
    threaded = enable;
    if (!enable) {
        stop_thread();
        return PELIX_OK;
    }
    try {
        start_thread();
    } catch (...) {
        threaded = false;
        return PELIX_ERR_INTERNAL;
    }
    return PELIX_OK;
}

pelix_error PosixSerial::update() {
    return update(0);
}

pelix_error PosixSerial::update(int timeoutMs) {
    if (threaded || port_fd < 0) {
        return PELIX_OK;
    }
    // Only a local after the pass: the callback may have freed the port.
    return pass(port_fd, std::max(0, timeoutMs)) == Pass::Failed ? PELIX_ERR_IO : PELIX_OK;
}

void PosixSerial::set_read_callback(pelix_serial_read_callback cb, void* ctx) {
    Delivery& delivery = *delivery_;
    std::unique_lock<std::mutex> lock(delivery.mutex);
    read_cb = cb;
    read_ctx = ctx;
    // A delivery that took the previous pair marked itself under the same
    // lock, so it is seen here. Its own thread cannot wait for it.
    delivery.done.wait(
        lock, [&] { return !delivery.active || delivery.thread == std::this_thread::get_id(); });
}

PosixSerial::Pass PosixSerial::pass(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, timeoutMs);
    if (ready < 0) {
        return errno == EINTR ? Pass::Idle : Pass::Failed;
    }
    if (ready == 0) {
        return Pass::Idle;
    }
    if ((entry.revents & POLLIN) == 0) {
        return (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 ? Pass::Failed : Pass::Idle;
    }
    std::uint8_t buffer[kReadChunk];
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? Pass::Idle
                                                                           : Pass::Failed;
    }
    if (count == 0) {
        return Pass::Failed;  // end of file: the device is gone
    }
    pelix_serial_read_callback cb = nullptr;
    void* ctx = nullptr;
    const std::shared_ptr<Delivery> delivery = delivery_;
    {
        std::lock_guard<std::mutex> lock(delivery->mutex);
        cb = read_cb;
        ctx = read_ctx;
        if (cb != nullptr) {
            delivery->active = true;
            delivery->thread = std::this_thread::get_id();
        }
    }
    if (cb != nullptr) {
        // Marks the end also when the callback throws.
        struct End {
            Delivery& delivery;
            ~End() {
                {
                    std::lock_guard<std::mutex> lock(delivery.mutex);
                    delivery.active = false;
                }
                delivery.done.notify_all();
            }
        } end{*delivery};
        cb(buffer, static_cast<std::size_t>(count), ctx);
    }
    return Pass::Delivered;
}

// Runs on the reader thread.
void PosixSerial::reader_loop(int fd) {
    t_reading_port = this;
    while (running.load()) {
        const Pass result = pass(fd, kPollTimeoutMs);
        if (close_requested_) {
            break;
        }
        // A hung-up or failing device answers every poll at once; without
        // the pause the loop would spin until the port is closed. Not cut
        // short by a stop: it adds at most one poll time-out to the join.
        if (result == Pass::Failed) {
            std::this_thread::sleep_for(kBackOff);
        }
    }
    t_reading_port = nullptr;
    if (close_requested_) {
        delete this;
    }
}

bool baud_to_speed(int baud, unsigned long* out) {
    if (out == nullptr) {
        return false;
    }
    speed_t speed = 0;
    switch (baud) {
        case 9600:
            speed = B9600;
            break;
        case 19200:
            speed = B19200;
            break;
        case 38400:
            speed = B38400;
            break;
        case 57600:
            speed = B57600;
            break;
        case 115200:
            speed = B115200;
            break;
        case 230400:
            speed = B230400;
            break;
        default:
            return false;
    }
    *out = static_cast<unsigned long>(speed);
    return true;
}

pelix_error open_posix(const char* path, int baud, pelix_serial_io* io) {
    if (path == nullptr || io == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    std::unique_ptr<PosixSerial> port(new (std::nothrow) PosixSerial());
    if (!port) {
        return PELIX_ERR_INTERNAL;
    }
    port->port_fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port->port_fd < 0) {
        // Refused by another opener's exclusive mode.
        if (errno == EBUSY) {
            report_in_use(path);
        }
        return PELIX_ERR_IO;
    }
    switch (claim(*port)) {
        case Claim::Held:
            break;
        case Claim::InUse:
            report_in_use(path);
            return PELIX_ERR_IO;
        case Claim::Failed:
            return PELIX_ERR_IO;
    }
    if (!port->open_wake()) {
        return PELIX_ERR_IO;
    }
    termios attributes{};
    if (::tcgetattr(port->port_fd, &attributes) != 0) {
        return PELIX_ERR_IO;
    }
    ::cfmakeraw(&attributes);
    unsigned long speed = 0;
    if (!baud_to_speed(baud, &speed)) {
        return PELIX_ERR_NOT_SUPPORTED;
    }
    ::cfsetispeed(&attributes, static_cast<speed_t>(speed));
    ::cfsetospeed(&attributes, static_cast<speed_t>(speed));
    if (::tcsetattr(port->port_fd, TCSANOW, &attributes) != 0) {
        return PELIX_ERR_IO;
    }
    if (port->threaded) {
        try {
            port->start_thread();
        } catch (const std::system_error&) {
            return PELIX_ERR_INTERNAL;
        }
    }
    port->handed_out = true;
    io->user = port.release();
    io->write = posix_write;
    io->write_all = posix_write;
    io->set_read_callback = posix_set_read_cb;
    io->close = posix_close;
    return PELIX_OK;
}

// Runs on sending threads. The descriptor is non-blocking, so a full output
// buffer answers EAGAIN; waiting for room keeps the tail of a frame.
void posix_write(void* user, const std::uint8_t* data, std::size_t len) {
    // The table's write has no result; the adapter asks posix_write_until.
    posix_write_until(user, data, len, std::chrono::steady_clock::time_point::max());
}

bool posix_write_until(void* user, const std::uint8_t* data, std::size_t len,
                       std::chrono::steady_clock::time_point deadline) {
    if (user == nullptr || (data == nullptr && len > 0)) {
        return false;
    }
    auto* port = static_cast<PosixSerial*>(user);
    if (port->write_cut.load()) {
        static constexpr std::uint8_t kDelimiter = 0x00;
        if (write_fully(*port, &kDelimiter, 1, deadline) != 1) {
            return false;
        }
        port->write_cut.store(false);
    }
    const std::size_t written = write_fully(*port, data, len, deadline);
    if (written == len) {
        return true;
    }
    if (written > 0) {
        port->write_cut.store(true);
    }
    return false;
}

void posix_interrupt_writes(void* user) noexcept {
    if (user != nullptr) {
        static_cast<PosixSerial*>(user)->interrupt_writes();
    }
}

void posix_set_read_cb(void* user, pelix_serial_read_callback cb, void* ctx) {
    if (user == nullptr) {
        return;
    }
    static_cast<PosixSerial*>(user)->set_read_callback(cb, ctx);
}

void posix_close(void* user) {
    if (user == nullptr) {
        return;
    }
    auto* port = static_cast<PosixSerial*>(user);
    if (port->on_reader_thread()) {
        port->close_from_reader();
        return;
    }
    delete port;
}

bool is_builtin_io(const pelix_serial_io* io) {
    return io != nullptr && io->user != nullptr && io->write == posix_write &&
           io->set_read_callback == posix_set_read_cb && io->close == posix_close;
}

namespace {

PosixSerial* port_of(const pelix_serial_io* io) {
    return static_cast<PosixSerial*>(io->user);
}

}  // namespace

}  // namespace pelix_c_sdk::serial

using pelix_c_sdk::serial::is_builtin_io;
using pelix_c_sdk::serial::port_of;

extern "C" PELIX_API pelix_error pelix_serial_open(const pelix_serial_config* cfg,
                                                   pelix_serial_io* io) {
    if (cfg == nullptr || cfg->path == nullptr || io == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    const int baud = cfg->baud > 0 ? cfg->baud : pelix_c_sdk::serial::kDefaultBaud;
    try {
        return pelix_c_sdk::serial::open_posix(cfg->path, baud, io);
    } catch (...) {
        return PELIX_ERR_INTERNAL;
    }
}

extern "C" PELIX_API void pelix_serial_io_close(pelix_serial_io* io) {
    if (io == nullptr) {
        return;
    }
    if (io->close != nullptr) {
        io->close(io->user);
    }
    *io = pelix_serial_io{};
}

extern "C" PELIX_API pelix_error pelix_serial_set_threaded(pelix_serial_io* io, bool threaded) {
    if (!is_builtin_io(io)) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    try {
        return port_of(io)->set_threading(threaded);
    } catch (...) {
        return PELIX_ERR_INTERNAL;
    }
}

extern "C" PELIX_API pelix_error pelix_serial_update(pelix_serial_io* io) {
    if (!is_builtin_io(io)) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    return port_of(io)->update();
}

extern "C" PELIX_API pelix_error pelix_serial_update_timeout(pelix_serial_io* io, int timeoutMs) {
    if (!is_builtin_io(io)) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    return port_of(io)->update(std::max(0, timeoutMs));
}
