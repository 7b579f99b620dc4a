// The serial port through the exported C functions only, as an application
// links them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "pelix/pelix.h"
#include "support/WaitUntil.hpp"

namespace {

using namespace std::chrono_literals;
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

}  // namespace
