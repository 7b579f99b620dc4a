// The serial port through the exported C functions only, as an application
// links them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pelix/pelix.h"
#include "support/StreamCapture.hpp"
#include "support/WaitUntil.hpp"

namespace {

using namespace std::chrono_literals;
using pelix::test::StderrCapture;
using Bytes = std::vector<std::uint8_t>;

// A pseudo-terminal whose slave the port opens; the test is the device on
// the master.
class Terminal {
  public:
    Terminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
            path_ = ptsname(master_);
        }
    }
    ~Terminal() {
        if (master_ >= 0) {
            close(master_);
        }
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    const std::string& path() const { return path_; }
    bool write(const Bytes& bytes) const {
        return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    Bytes read(std::size_t count) const {
        Bytes out;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd entry{master_, POLLIN, 0};
            if (poll(&entry, 1, 100) > 0) {
                std::uint8_t buffer[256];
                const ssize_t n = ::read(master_, buffer, sizeof buffer);
                if (n > 0) {
                    out.insert(out.end(), buffer, buffer + n);
                }
            }
        }
        return out;
    }

  private:
    int master_ = -1;
    std::string path_;
};

struct Inbox {
    std::mutex mutex;
    Bytes bytes;

    static void callback(const std::uint8_t* data, std::size_t len, void* ctx) {
        auto* self = static_cast<Inbox*>(ctx);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->bytes.insert(self->bytes.end(), data, data + len);
    }
    std::size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return bytes.size();
    }
};

bool isZero(const pelix_serial_io& io) {
    return io.write == nullptr && io.write_all == nullptr && io.set_read_callback == nullptr &&
           io.close == nullptr && io.user == nullptr;
}

TEST(SerialPublic, ReceivesAndSendsThroughTheTableInBothModes) {
    Terminal terminal;
    ASSERT_FALSE(terminal.path().empty());
    const pelix_serial_config config{terminal.path().c_str(), 0, 100, 1};
    pelix_serial_io io{};
    ASSERT_EQ(pelix_serial_open(&config, &io), PELIX_OK);
    ASSERT_NE(io.set_read_callback, nullptr);
    ASSERT_NE(io.write_all, nullptr);
    Inbox inbox;
    io.set_read_callback(io.user, Inbox::callback, &inbox);

    const Bytes ping = {0x00, 0x7E, 0x0A, 0x0D, 0xFF};
    ASSERT_TRUE(terminal.write(ping));
    ASSERT_TRUE(pelix::test::waitUntil([&] { return inbox.size() >= ping.size(); }));
    EXPECT_EQ(inbox.bytes, ping);

    const Bytes pong = {0x03, 0x11, 0x13, 0x0A};
    io.write_all(io.user, pong.data(), pong.size());
    EXPECT_EQ(terminal.read(pong.size()), pong);

    ASSERT_EQ(pelix_serial_set_threaded(&io, false), PELIX_OK);
    ASSERT_TRUE(terminal.write(ping));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (inbox.size() < 2 * ping.size() && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(pelix_serial_update_timeout(&io, 100), PELIX_OK);
    }
    EXPECT_EQ(inbox.size(), 2 * ping.size());

    pelix_serial_io_close(&io);
    EXPECT_TRUE(isZero(io));
    pelix_serial_io_close(&io);  // a second close does nothing
    EXPECT_EQ(pelix_serial_set_threaded(&io, true), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pelix_serial_update(&io), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pelix_serial_update_timeout(&io, 10), PELIX_ERR_INVALID_ARGUMENT);
}

TEST(SerialPublic, MissingArgumentsAnswerInvalidArgumentAndTouchNothing) {
    Terminal terminal;
    const pelix_serial_config good{terminal.path().c_str(), 115200, 100, 1};
    const pelix_serial_config noPath{nullptr, 115200, 100, 1};
    pelix_serial_io io{};
    EXPECT_EQ(pelix_serial_open(nullptr, &io), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pelix_serial_open(&noPath, &io), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pelix_serial_open(&good, nullptr), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(isZero(io));
}

// An application's own table.
std::atomic<int> g_appCloses{0};
void appWrite(void*, const std::uint8_t*, std::size_t) {}
void appSetCallback(void*, pelix_serial_read_callback, void*) {}
void appClose(void*) {
    ++g_appCloses;
}

TEST(SerialPublic, CloseCallsTheTablesOwnCloseOnceAndZeroesIt) {
    g_appCloses = 0;
    int user = 0;
    pelix_serial_io app{appWrite, appWrite, appSetCallback, appClose, &user};
    pelix_serial_io_close(&app);
    EXPECT_EQ(g_appCloses, 1);
    EXPECT_TRUE(isZero(app));
    pelix_serial_io_close(&app);
    EXPECT_EQ(g_appCloses, 1);

    pelix_serial_io noClose{appWrite, appWrite, appSetCallback, nullptr, &user};
    pelix_serial_io_close(&noClose);
    EXPECT_TRUE(isZero(noClose));
    pelix_serial_io_close(nullptr);
}

// The mode and update calls accept only a table that pelix_serial_open filled:
// its write, set_read_callback and close slots unchanged and a user; write_all
// is the application's to replace.
TEST(SerialPublic, ModeAndUpdateCallsAcceptOnlyABuiltInTable) {
    Terminal terminal;
    const pelix_serial_config config{terminal.path().c_str(), 115200, 100, 1};
    pelix_serial_io io{};
    ASSERT_EQ(pelix_serial_open(&config, &io), PELIX_OK);
    const pelix_serial_io builtIn = io;
    int other = 0;
    const int closes = g_appCloses;

    struct Case {
        const char* change;
        void (*apply)(pelix_serial_io&, void* other);
        pelix_error expected;
    };
    const Case cases[] = {
        {"none", [](pelix_serial_io&, void*) {}, PELIX_OK},
        {"write_all", [](pelix_serial_io& t, void*) { t.write_all = appWrite; }, PELIX_OK},
        {"write_all cleared", [](pelix_serial_io& t, void*) { t.write_all = nullptr; }, PELIX_OK},
        {"write", [](pelix_serial_io& t, void*) { t.write = appWrite; },
         PELIX_ERR_INVALID_ARGUMENT},
        {"set_read_callback",
         [](pelix_serial_io& t, void*) { t.set_read_callback = appSetCallback; },
         PELIX_ERR_INVALID_ARGUMENT},
        {"close", [](pelix_serial_io& t, void*) { t.close = appClose; },
         PELIX_ERR_INVALID_ARGUMENT},
        {"user cleared", [](pelix_serial_io& t, void*) { t.user = nullptr; },
         PELIX_ERR_INVALID_ARGUMENT},
        {"an application's table",
         [](pelix_serial_io& t, void* user) {
             t = {appWrite, appWrite, appSetCallback, appClose, user};
         },
         PELIX_ERR_INVALID_ARGUMENT},
        {"zeroed", [](pelix_serial_io& t, void*) { t = {}; }, PELIX_ERR_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("changed: ") + c.change);
        pelix_serial_io table = builtIn;
        c.apply(table, &other);
        // Polled mode first, so that the update calls of a built-in table run
        // a pass; back to threaded after.
        EXPECT_EQ(pelix_serial_set_threaded(&table, false), c.expected);
        EXPECT_EQ(pelix_serial_update(&table), c.expected);
        EXPECT_EQ(pelix_serial_update_timeout(&table, 0), c.expected);
        EXPECT_EQ(pelix_serial_set_threaded(&table, true), c.expected);
    }
    EXPECT_EQ(pelix_serial_set_threaded(nullptr, true), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pelix_serial_update(nullptr), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pelix_serial_update_timeout(nullptr, 0), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(g_appCloses, closes);  // a refused table is not touched
    pelix_serial_io_close(&io);
}

// ---- One port, one holder ----

// Whatever holds a terminal in the table below; it lets go when destroyed.
class Holder {
  public:
    virtual ~Holder() = default;
    virtual bool holds() const = 0;
};

// Another built-in port of this process; it writes `output` to the device
// once it holds it.
class PortHolder : public Holder {
  public:
    explicit PortHolder(const std::string& path, const Bytes& output = {}) {
        const pelix_serial_config config{path.c_str(), 0, 100, 1};
        opened_ = pelix_serial_open(&config, &io_) == PELIX_OK;
        if (opened_ && !output.empty()) {
            io_.write_all(io_.user, output.data(), output.size());
        }
    }
    ~PortHolder() override { pelix_serial_io_close(&io_); }
    bool holds() const override { return opened_; }

  private:
    pelix_serial_io io_{};
    bool opened_ = false;
};

// Another process that takes the same advisory lock on the device, as a
// program that follows the convention for serial ports does, and then writes
// `output` to it. The child only opens, locks, writes and waits for its pipe
// to close, all of which is safe after a fork.
class LockingProcess : public Holder {
  public:
    explicit LockingProcess(const std::string& path, const Bytes& output = {}) {
        int ready[2];
        int hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(hold[1]);
            const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            char locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            for (std::size_t done = 0; locked == 'y' && done < output.size();) {
                const ssize_t n = write(fd, output.data() + done, output.size() - done);
                if (n <= 0) {
                    locked = 'n';
                } else {
                    done += static_cast<std::size_t>(n);
                }
            }
            if (write(ready[1], &locked, 1) == 1) {
                char ignored;
                while (read(hold[0], &ignored, 1) > 0) {
                }
            }
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        hold_ = hold[1];
        char locked = 'n';
        pollfd entry{ready[0], POLLIN, 0};
        if (pid_ > 0 && poll(&entry, 1, 10000) > 0 && read(ready[0], &locked, 1) == 1) {
            locked_ = locked == 'y';
        }
        close(ready[0]);
    }
    // The child exits once its pipe closes; its descriptor, and the lock with
    // it, goes with the child.
    ~LockingProcess() override {
        if (hold_ >= 0) {
            close(hold_);
        }
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    bool holds() const override { return locked_; }

  private:
    pid_t pid_ = -1;
    int hold_ = -1;
    bool locked_ = false;
};

// A descriptor of the test's own on the terminal, open before anyone claims
// it, through which the test sees the terminal's state; closed at the end.
class Watch {
  public:
    explicit Watch(const std::string& path)
        : fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~Watch() {
        if (fd >= 0) {
            close(fd);
        }
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    const int fd;
};

// The terminal's exclusive mode, seen through a watching descriptor.
int exclusiveMode(int fd) {
    int mode = -1;
    return ioctl(fd, TIOCGEXCL, &mode) == 0 ? mode : -1;
}

struct HolderCase {
    const char* name;
    std::function<std::unique_ptr<Holder>(const std::string& path, const Bytes& output)> hold;
    int exclusive;  // the terminal's exclusive mode while held
};

const HolderCase kHolders[] = {
    {"another port of this process",
     [](const std::string& path, const Bytes& output) {
         return std::make_unique<PortHolder>(path, output);
     },
     1},
    {"another process taking the same lock",
     [](const std::string& path, const Bytes& output) {
         return std::make_unique<LockingProcess>(path, output);
     },
     0},
};

// A held device refuses a second open at once, says so on one line of
// standard error and keeps its holder's exclusive mode; once the holder lets
// go it opens again at once, and its close ends the exclusive mode.
TEST(SerialPublic, AHeldDeviceRefusesAnotherOpenUntilItsHolderLetsGo) {
    for (const HolderCase& c : kHolders) {
        SCOPED_TRACE(c.name);
        Terminal terminal;
        ASSERT_FALSE(terminal.path().empty());
        const Watch watch(terminal.path());
        ASSERT_GE(watch.fd, 0);
        const pelix_serial_config config{terminal.path().c_str(), 0, 100, 1};
        std::unique_ptr<Holder> holder = c.hold(terminal.path(), {});
        ASSERT_TRUE(holder->holds());
        EXPECT_EQ(exclusiveMode(watch.fd), c.exclusive);

        for (int attempt = 0; attempt < 2; ++attempt) {
            StderrCapture err;
            pelix_serial_io io{};
            EXPECT_EQ(pelix_serial_open(&config, &io), PELIX_ERR_IO);
            EXPECT_TRUE(isZero(io));
            EXPECT_EQ(err.text(), "[SDK] Serial port " + terminal.path() +
                                      " is in use by another handle or process\n");
            EXPECT_EQ(exclusiveMode(watch.fd), c.exclusive) << "a refused open changed it";
            pelix_serial_io_close(&io);
        }

        holder.reset();
        EXPECT_EQ(exclusiveMode(watch.fd), 0);
        pelix_serial_io io{};
        ASSERT_EQ(pelix_serial_open(&config, &io), PELIX_OK);
        EXPECT_EQ(exclusiveMode(watch.fd), 1);
        Inbox inbox;
        io.set_read_callback(io.user, Inbox::callback, &inbox);
        ASSERT_TRUE(terminal.write({0x42}));
        EXPECT_TRUE(pelix::test::waitUntil([&] { return inbox.size() == 1; }));
        pelix_serial_io_close(&io);
        EXPECT_EQ(exclusiveMode(watch.fd), 0);
    }
}

bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b) &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

// A refused open leaves the terminal as its holder has it: the bytes the
// holder wrote and the device has not read yet all still arrive, and neither
// the settings nor the exclusive mode change.
TEST(SerialPublic, ARefusedOpenLeavesTheHoldersOutputAndSettingsAlone) {
    // Twice what the device's side takes in before the terminal's own
    // output buffer (which a flush empties) holds the rest, and less than
    // both hold together, so the holder's writes never wait.
    Bytes output(8 * 1024);
    for (std::size_t i = 0; i < output.size(); ++i) {
        output[i] = static_cast<std::uint8_t>(i * 13 + i / 256);
    }
    for (const HolderCase& c : kHolders) {
        SCOPED_TRACE(c.name);
        Terminal terminal;
        ASSERT_FALSE(terminal.path().empty());
        const Watch watch(terminal.path());
        ASSERT_GE(watch.fd, 0);
        // Raw, as the other process's program would set it, so that its
        // bytes pass unchanged.
        termios raw{};
        ASSERT_EQ(tcgetattr(watch.fd, &raw), 0);
        cfmakeraw(&raw);
        ASSERT_EQ(tcsetattr(watch.fd, TCSANOW, &raw), 0);
        std::unique_ptr<Holder> holder = c.hold(terminal.path(), output);
        ASSERT_TRUE(holder->holds());
        termios before{};
        ASSERT_EQ(tcgetattr(watch.fd, &before), 0);

        const pelix_serial_config config{terminal.path().c_str(), 9600, 100, 1};
        for (int attempt = 0; attempt < 3; ++attempt) {
            StderrCapture err;
            pelix_serial_io io{};
            EXPECT_EQ(pelix_serial_open(&config, &io), PELIX_ERR_IO);
        }
        termios after{};
        ASSERT_EQ(tcgetattr(watch.fd, &after), 0);
        EXPECT_TRUE(sameSettings(before, after)) << "a refused open changed the settings";
        EXPECT_EQ(exclusiveMode(watch.fd), c.exclusive);
        const Bytes got = terminal.read(output.size());
        EXPECT_EQ(got.size(), output.size()) << "the holder's output was cut";
        EXPECT_TRUE(got == output);
    }
}

}  // namespace
