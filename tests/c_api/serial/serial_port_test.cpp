#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "c_api/serial/PosixSerial.hpp"
#include "pelix/pelix.h"
#include "support/Bytes.hpp"
#include "support/LogCapture.hpp"
#include "support/ProcessProbes.hpp"
#include "support/PtyPair.hpp"
#include "support/WaitUntil.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using pelix::test::Bytes;
using pelix::test::openDescriptorCount;
using pelix::test::PtyPair;
using pelix::test::ThreadSnapshot;
using pelix::test::waitUntil;
namespace serial = pelix_c_sdk::serial;

Bytes pattern(std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    return out;
}

pelix_error openPort(const std::string& path, int baud, pelix_serial_io* io) {
    const pelix_serial_config config{path.c_str(), baud, 100, 1};
    return pelix_serial_open(&config, io);
}

// What the port delivered, and on which threads.
class Received {
  public:
    static void callback(const std::uint8_t* data, std::size_t len, void* ctx) {
        auto* self = static_cast<Received*>(ctx);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->bytes_.insert(self->bytes_.end(), data, data + len);
        self->threads_.insert(std::this_thread::get_id());
        ++self->calls_;
        self->changed_.notify_all();
    }

    bool waitFor(std::size_t n, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return bytes_.size() >= n; });
    }
    Bytes bytes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }
    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_.size();
    }
    std::set<std::thread::id> threads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }
    int calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes_.clear();
        threads_.clear();
        calls_ = 0;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Bytes bytes_;
    std::set<std::thread::id> threads_;
    int calls_ = 0;
};

// A caller's table that a failed open must leave as it was.
void sentinelWrite(void*, const std::uint8_t*, std::size_t) {}
void sentinelSetCallback(void*, pelix_serial_read_callback, void*) {}
void sentinelClose(void*) {}
int sentinelUser;

pelix_serial_io sentinelTable() {
    return {sentinelWrite, sentinelWrite, sentinelSetCallback, sentinelClose, &sentinelUser};
}

bool sameTable(const pelix_serial_io& a, const pelix_serial_io& b) {
    return a.write == b.write && a.write_all == b.write_all &&
           a.set_read_callback == b.set_read_callback && a.close == b.close && a.user == b.user;
}

// Polled passes on this thread until n bytes came or the deadline passed.
void pollUntil(pelix_serial_io* io, const Received& rx, std::size_t n) {
    const auto deadline = Clock::now() + 5s;
    while (rx.size() < n && Clock::now() < deadline) {
        ASSERT_EQ(pelix_serial_update_timeout(io, 100), PELIX_OK);
    }
}

// A port on a fresh pty whose received bytes go to rx.
class SerialPortTest : public ::testing::Test {
  protected:
    void TearDown() override { pelix_serial_io_close(&io); }

    void open(int baud = 115200) {
        ASSERT_EQ(openPort(pty.slavePath(), baud, &io), PELIX_OK);
        io.set_read_callback(io.user, Received::callback, &rx);
    }

    PtyPair pty;
    Received rx;
    pelix_serial_io io{};
};

TEST(SerialOpen, EachSupportedRateReadsBackFromTheDevice) {
    struct Case {
        int baud;
        speed_t speed;
    };
    const Case cases[] = {{9600, B9600},     {19200, B19200},   {38400, B38400}, {57600, B57600},
                          {115200, B115200}, {230400, B230400}, {0, B115200},    {-5, B115200}};
    for (const Case& c : cases) {
        SCOPED_TRACE("baud " + std::to_string(c.baud));
        PtyPair pty;
        // Start from a rate none of the cases expects.
        termios start = pty.slaveAttributes();
        cfsetispeed(&start, B1200);
        cfsetospeed(&start, B1200);
        pty.setSlaveAttributes(start);

        pelix_serial_io io{};
        ASSERT_EQ(openPort(pty.slavePath(), c.baud, &io), PELIX_OK);
        EXPECT_EQ(pty.slaveInputSpeed(), c.speed);
        EXPECT_EQ(pty.slaveOutputSpeed(), c.speed);
        pelix_serial_io_close(&io);
    }
}

TEST(SerialOpen, UnsupportedRateAnswersNotSupportedAndLeavesTheDeviceAlone) {
    for (int baud : {1200, 12345, 115201, 460800}) {
        SCOPED_TRACE("baud " + std::to_string(baud));
        PtyPair pty;
        const termios before = pty.slaveAttributes();
        const std::size_t fds = openDescriptorCount();

        pelix_serial_io io = sentinelTable();
        EXPECT_EQ(openPort(pty.slavePath(), baud, &io), PELIX_ERR_NOT_SUPPORTED);
        EXPECT_TRUE(sameTable(io, sentinelTable()));
        EXPECT_EQ(openDescriptorCount(), fds);
        // Neither raw mode nor a rate reached the device.
        const termios after = pty.slaveAttributes();
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    }
}

TEST(SerialOpen, PathsThatAreNotTerminalsAnswerIoErrorWhateverTheRate) {
    char file[] = "/tmp/pelix-serial-XXXXXX";
    const int fileFd = mkstemp(file);
    ASSERT_GE(fileFd, 0);
    close(fileFd);

    const std::string paths[] = {"/nonexistent/pelix-tty", "", file, "/dev/null", "/tmp"};
    for (const std::string& path : paths) {
        for (int baud : {115200, 12345}) {
            SCOPED_TRACE("'" + path + "' at " + std::to_string(baud));
            const std::size_t fds = openDescriptorCount();
            pelix_serial_io io = sentinelTable();
            EXPECT_EQ(openPort(path, baud, &io), PELIX_ERR_IO);
            EXPECT_TRUE(sameTable(io, sentinelTable()));
            EXPECT_EQ(openDescriptorCount(), fds);
        }
    }
    unlink(file);
}

TEST(SerialOpen, OpenCloseCyclesLeaveNoDescriptorsOrThreads) {
    PtyPair pty;
    const std::size_t fds = openDescriptorCount();
    const ThreadSnapshot threads;
    for (int i = 0; i < 50; ++i) {
        pelix_serial_io io{};
        ASSERT_EQ(openPort(pty.slavePath(), 115200, &io), PELIX_OK);
        if (i % 2 == 1) {
            ASSERT_EQ(pelix_serial_set_threaded(&io, false), PELIX_OK);
        }
        pelix_serial_io_close(&io);
        ASSERT_EQ(openPort(pty.slavePath(), 12345, &io), PELIX_ERR_NOT_SUPPORTED);
        ASSERT_EQ(openPort("/dev/null", 115200, &io), PELIX_ERR_IO);
    }
    EXPECT_EQ(openDescriptorCount(), fds);
    EXPECT_TRUE(waitUntil([&] { return threads.startedSince() == 0; }));
}

TEST_F(SerialPortTest, OpenFillsTheTableAndStartsOneReader) {
    const std::size_t fds = openDescriptorCount();
    const ThreadSnapshot threads;
    ASSERT_EQ(openPort(pty.slavePath(), 115200, &io), PELIX_OK);

    EXPECT_EQ(io.write, &serial::posix_write);
    EXPECT_EQ(io.write_all, &serial::posix_write);
    EXPECT_EQ(io.set_read_callback, &serial::posix_set_read_cb);
    EXPECT_EQ(io.close, &serial::posix_close);
    ASSERT_NE(io.user, nullptr);
    // A program the application starts must not inherit the device.
    const auto* port = static_cast<serial::PosixSerial*>(io.user);
    EXPECT_NE(fcntl(port->port_fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(fcntl(port->wake_fd(), F_GETFD) & FD_CLOEXEC, 0);
    // The device and both ends of the pipe that wakes a write waiting for room.
    EXPECT_EQ(openDescriptorCount(), fds + 3);
    EXPECT_EQ(threads.startedSince(), 1u);

    pelix_serial_io_close(&io);
    EXPECT_TRUE(sameTable(io, pelix_serial_io{}));
    EXPECT_EQ(openDescriptorCount(), fds);
    EXPECT_TRUE(waitUntil([&] { return threads.startedSince() == 0; }));
}

// Canonical input, echo, signal characters and output processing would each
// change or hold back some of these bytes.
TEST_F(SerialPortTest, EveryByteValuePassesUnchangedBothWays) {
    ASSERT_NO_FATAL_FAILURE(open());
    Bytes all(256);
    for (std::size_t i = 0; i < all.size(); ++i) {
        all[i] = static_cast<std::uint8_t>(i);
    }
    ASSERT_TRUE(pty.writeMaster(all));
    ASSERT_TRUE(rx.waitFor(all.size()));
    EXPECT_EQ(rx.bytes(), all);

    io.write_all(io.user, all.data(), all.size());
    EXPECT_EQ(pty.readMaster(all.size()), all);
}

TEST_F(SerialPortTest, ThreadedAndPolledReadingDeliverTheSameBytes) {
    const Bytes sent = pattern(3000);  // several 512-byte reads and a part
    ASSERT_NO_FATAL_FAILURE(open());

    ASSERT_TRUE(pty.writeMaster(sent));
    // In threaded mode the update calls read nothing; the reader delivers.
    EXPECT_TRUE(waitUntil([&] {
        EXPECT_EQ(pelix_serial_update(&io), PELIX_OK);
        return rx.size() >= sent.size();
    }));
    EXPECT_EQ(rx.bytes(), sent);
    EXPECT_EQ(rx.threads().count(std::this_thread::get_id()), 0u);

    rx.clear();
    ASSERT_EQ(pelix_serial_set_threaded(&io, false), PELIX_OK);
    ASSERT_TRUE(pty.writeMaster(sent));
    ASSERT_NO_FATAL_FAILURE(pollUntil(&io, rx, sent.size()));
    EXPECT_EQ(rx.bytes(), sent);
    EXPECT_EQ(rx.threads(), std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST_F(SerialPortTest, PolledPassReadsWhatIsWaitingWithoutBlocking) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_EQ(pelix_serial_set_threaded(&io, false), PELIX_OK);
    EXPECT_EQ(pelix_serial_update(&io), PELIX_OK);
    EXPECT_EQ(rx.calls(), 0);

    const Bytes sent = pattern(100);
    ASSERT_TRUE(pty.writeMaster(sent));
    ASSERT_TRUE(waitUntil([&] { return pty.slaveInputPending() == sent.size(); }));
    EXPECT_EQ(pelix_serial_update(&io), PELIX_OK);
    EXPECT_EQ(rx.bytes(), sent);
}

TEST_F(SerialPortTest, PolledPassWaitsUpToItsTimeOut) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_EQ(pelix_serial_set_threaded(&io, false), PELIX_OK);

    const auto start = Clock::now();
    EXPECT_EQ(pelix_serial_update_timeout(&io, 100), PELIX_OK);
    EXPECT_GE(Clock::now() - start, 95ms);
    EXPECT_EQ(rx.calls(), 0);

    // Input ends the wait and is delivered on the waiting thread.
    auto waiting = std::async(std::launch::async, [&] {
        pelix_serial_update_timeout(&io, 5000);
        return std::this_thread::get_id();
    });
    ASSERT_TRUE(pty.writeMaster(pattern(10)));
    ASSERT_EQ(waiting.wait_for(4s), std::future_status::ready);
    EXPECT_EQ(rx.threads(), std::set<std::thread::id>{waiting.get()});
    EXPECT_EQ(rx.bytes(), pattern(10));

    // A negative time-out must not mean "wait forever".
    auto negative =
        std::async(std::launch::async, [&] { return pelix_serial_update_timeout(&io, -5); });
    if (negative.wait_for(5s) != std::future_status::ready) {
        pty.writeMaster({0});  // frees the pass so the test can end
        FAIL() << "a negative time-out blocked";
    }
    EXPECT_EQ(negative.get(), PELIX_OK);
}

// Once the device hangs up every polled pass says so, so that a polling loop
// neither spins on 0 nor goes on without knowing why; bytes that came before
// the hang-up are still delivered.
TEST_F(SerialPortTest, PolledPassesAfterAHangUpAnswerIoError) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_EQ(pelix_serial_set_threaded(&io, false), PELIX_OK);
    ASSERT_TRUE(pty.writeMaster(pattern(10)));
    ASSERT_NO_FATAL_FAILURE(pollUntil(&io, rx, 10));
    EXPECT_EQ(pelix_serial_update(&io), PELIX_OK) << "nothing waiting is no error";

    pty.closeMaster();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pelix_serial_update(&io), PELIX_ERR_IO);
        EXPECT_EQ(pelix_serial_update_timeout(&io, 100), PELIX_ERR_IO);
    }
    EXPECT_EQ(rx.bytes(), pattern(10));
}

TEST_F(SerialPortTest, SwitchingModesKeepsAtMostOneReaderOnTheSameDescriptor) {
    const ThreadSnapshot threads;
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(threads.startedSince(), 1u);
    EXPECT_EQ(pelix_serial_set_threaded(&io, true), PELIX_OK);
    EXPECT_EQ(threads.startedSince(), 1u);

    EXPECT_EQ(pelix_serial_set_threaded(&io, false), PELIX_OK);
    EXPECT_TRUE(waitUntil([&] { return threads.startedSince() == 0; }));
    EXPECT_EQ(pelix_serial_set_threaded(&io, false), PELIX_OK);
    EXPECT_EQ(pelix_serial_set_threaded(&io, true), PELIX_OK);
    EXPECT_EQ(threads.startedSince(), 1u);

    const Bytes sent = pattern(50);
    ASSERT_TRUE(pty.writeMaster(sent));
    ASSERT_TRUE(rx.waitFor(sent.size()));
    EXPECT_EQ(rx.bytes(), sent);
    EXPECT_EQ(rx.threads().count(std::this_thread::get_id()), 0u);
}

volatile sig_atomic_t g_signals = 0;
void countSignal(int) {
    g_signals = g_signals + 1;
}

// Several times what the pty buffers (about 20 KB), so the write meets a full
// output buffer again and again.
constexpr std::size_t kLargeWrite = 96 * 1024;

TEST_F(SerialPortTest, LargeWriteToASlowReaderArrivesWhole) {
    ASSERT_NO_FATAL_FAILURE(open());
    const Bytes sent = pattern(kLargeWrite);
    for (bool interrupt : {false, true}) {
        SCOPED_TRACE(interrupt ? "interrupted by signals" : "undisturbed");
        // Without SA_RESTART an interrupted wait or write fails with EINTR.
        struct sigaction action {};
        struct sigaction previous {};
        action.sa_handler = countSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &previous);

        std::atomic<bool> done{false};
        std::thread writer([&] {
            io.write_all(io.user, sent.data(), sent.size());
            done = true;
        });
        // The reader takes 1 KB at a time, still far slower than the writer.
        // A pseudo-terminal lets a waiting writer go on only once a few KB
        // have been read, and the port's write gives up after a second
        // without room. Each signal puts the writer on the processors the
        // reader needs too, so on a loaded machine a reader of 256 bytes at a
        // time went a second with too few reads (6 to 13) to free that room.
        Bytes got;
        while (got.size() < sent.size()) {
            const Bytes chunk = pty.readSomeMaster(1024, 3s);
            if (chunk.empty()) {
                break;  // the writer stopped sending
            }
            got.insert(got.end(), chunk.begin(), chunk.end());
            if (interrupt && !done) {
                pthread_kill(writer.native_handle(), SIGUSR1);
            }
            std::this_thread::sleep_for(1ms);  // the slow reader
        }
        writer.join();
        sigaction(SIGUSR1, &previous, nullptr);

        EXPECT_TRUE(done);
        EXPECT_EQ(got.size(), sent.size());
        EXPECT_TRUE(got == sent);
    }
}

TEST_F(SerialPortTest, WriteGivesUpWhenTheDeviceStopsReading) {
    ASSERT_NO_FATAL_FAILURE(open());
    const Bytes sent = pattern(kLargeWrite);
    auto writing =
        std::async(std::launch::async, [&] { io.write_all(io.user, sent.data(), sent.size()); });
    if (writing.wait_for(10s) != std::future_status::ready) {
        // Drain the device so the write can end and the test with it.
        while (writing.wait_for(0s) != std::future_status::ready) {
            pty.readSomeMaster(4096, 100ms);
        }
        FAIL() << "the write waited without end for a device that reads nothing";
    }
}

// The port is about to be torn down: a write waiting for room gives up at
// once, though the device still reads and the write would go on for seconds,
// and every later write fails without waiting.
TEST_F(SerialPortTest, InterruptedWritesGiveUpAtOnce) {
    ASSERT_NO_FATAL_FAILURE(open());
    const Bytes sent = pattern(kLargeWrite);
    std::atomic<pid_t> writerId{0};
    std::future<bool> writing = std::async(std::launch::async, [&] {
        writerId = pelix::test::currentThreadId();
        return serial::posix_write_until(io.user, sent.data(), sent.size(),
                                         Clock::time_point::max());
    });
    // A slow device: the write waits for room again and again, each time
    // less than it takes to give up.
    std::atomic<bool> reading{true};
    std::thread device([&] {
        while (reading) {
            pty.readSomeMaster(256, 100ms);
            // Not a wait for anything: the device's slow reading pace is
            // what the test is about.
            std::this_thread::sleep_for(20ms);
        }
    });
    EXPECT_TRUE(waitUntil([&] { return writerId != 0 && pelix::test::threadSleeps(writerId); }));

    const Clock::time_point start = Clock::now();
    serial::posix_interrupt_writes(io.user);
    const bool ended = writing.wait_for(2s) == std::future_status::ready;
    const Clock::duration took = Clock::now() - start;
    writing.wait();  // the device reads on until the write is done
    reading = false;
    device.join();
    EXPECT_TRUE(ended) << "the write went on for "
                       << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                       << " ms";
    EXPECT_FALSE(writing.get());

    const std::uint8_t one = 1;
    const Clock::time_point again = Clock::now();
    EXPECT_FALSE(serial::posix_write_until(io.user, &one, 1, Clock::time_point::max()));
    EXPECT_LT(Clock::now() - again, 100ms);
}

// ---- Closing with output queued ----

// The probe hook is built into the checked builds only, which every test
// build is.
#if PELIX_CHECKED_BUILD
// A pseudo-terminal cannot tell how much of the port's output is still
// queued (it keeps it for the device across a close anyway), so these probes
// stand in for a serial device's count. The count so far of probe calls:
std::atomic<int> g_probeCalls{0};

// A device that takes 1000 bytes between two looks: empty at the fourth.
int drainingProbe(int) {
    return std::max(0, 3000 - 1000 * g_probeCalls++);
}

// A device that takes nothing.
int stuckProbe(int) {
    ++g_probeCalls;
    return 1234;
}

// Installs the probe for the scope.
struct QueueProbe {
    explicit QueueProbe(int (*probe)(int)) {
        g_probeCalls = 0;
        serial::SetOutputQueueProbeForTesting(probe);
    }
    ~QueueProbe() { serial::SetOutputQueueProbeForTesting(nullptr); }
    QueueProbe(const QueueProbe&) = delete;
    QueueProbe& operator=(const QueueProbe&) = delete;
};

// Closes its port from inside the read callback and says how long that took.
struct CallbackCloser {
    pelix_serial_io* io;
    std::atomic<bool> closed{false};
    std::atomic<Clock::rep> took{0};

    static void callback(const std::uint8_t*, std::size_t, void* ctx) {
        auto* self = static_cast<CallbackCloser*>(ctx);
        if (self->closed) {
            return;
        }
        const Clock::time_point start = Clock::now();
        pelix_serial_io_close(self->io);
        self->took = (Clock::now() - start).count();
        self->closed = true;
    }
};

struct CloseCase {
    const char* name;
    int (*probe)(int);
    bool fromCallback;  // the close runs on the port's reader thread
    bool drained;       // the device took everything in time
};

// A close gives the device up to 500 ms to take what is queued for it: it
// returns as soon as the queue is empty, and otherwise drops the rest with
// one WARNING, also when it runs inside the port's own read callback.
TEST(SerialClose, GivesTheDeviceABoundedTimeToTakeItsOutput) {
    const std::string warning =
        "[  Pelix   ] WARNING - PosixSerial: Closed with 1234 bytes not sent: the device did not "
        "take them within 500 ms";
    const CloseCase cases[] = {
        {"the device takes it", drainingProbe, false, true},
        {"the device takes nothing", stuckProbe, false, false},
        {"the device takes nothing, closed from the read callback", stuckProbe, true, false},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair pty;
        const ThreadSnapshot threads;
        pelix::test::LogCapture log;
        pelix_serial_io io{};
        ASSERT_EQ(openPort(pty.slavePath(), 115200, &io), PELIX_OK);
        CallbackCloser closer{&io};
        io.set_read_callback(io.user, CallbackCloser::callback, &closer);
        // More than the device's side of the terminal takes in; the rest
        // waits in the terminal's output buffer, which a flush empties.
        const Bytes sent = pattern(8 * 1024);
        ASSERT_TRUE(
            serial::posix_write_until(io.user, sent.data(), sent.size(), Clock::time_point::max()));

        Clock::duration took{};
        {
            const QueueProbe probe(c.probe);
            if (c.fromCallback) {
                ASSERT_TRUE(pty.writeMaster({0x01}));
                ASSERT_TRUE(waitUntil([&] { return closer.closed.load(); }, 10s));
                took = Clock::duration(closer.took.load());
            } else {
                const Clock::time_point start = Clock::now();
                pelix_serial_io_close(&io);
                took = Clock::now() - start;
            }
            EXPECT_TRUE(waitUntil([&] { return threads.startedSince() == 0; }));
            if (c.drained) {
                EXPECT_EQ(g_probeCalls, 4) << "asked again after the queue was empty";
            }
        }
        EXPECT_LT(took, 3s);
        // Dropped bytes never come: the wait for them is short.
        const Bytes got = pty.readMaster(sent.size(), c.drained ? 10s : 300ms);
        if (c.drained) {
            EXPECT_EQ(log.count("WARNING"), 0u);
            EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size() << " bytes arrived";
        } else {
            EXPECT_GE(took, serial::kCloseDrain);
            EXPECT_EQ(log.lines(), std::vector<std::string>{warning});
            EXPECT_LT(got.size(), sent.size()) << "nothing was dropped";
        }
        // The device is free again.
        pelix_serial_io again{};
        EXPECT_EQ(openPort(pty.slavePath(), 115200, &again), PELIX_OK);
        pelix_serial_io_close(&again);
    }
}
#endif

TEST_F(SerialPortTest, UnpluggedDeviceNeitherSpinsTheReaderNorDelaysClose) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(pty.writeMaster(pattern(10)));
    ASSERT_TRUE(rx.waitFor(10));
    pty.closeMaster();

    // What the threads other than this one use while this one sleeps.
    const auto others = [] { return pelix::test::processCpuTime() - pelix::test::threadCpuTime(); };
    const auto before = others();
    std::this_thread::sleep_for(1s);  // the measuring window
    const auto used = others() - before;
    // A spinning reader burns the whole second; a waiting one next to nothing.
    EXPECT_LT(used, 200ms) << "reader CPU over 1 s: "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(used).count()
                           << " ms";

    // The reader wakes at once; on a loaded machine its thread may still wait
    // a while for a processor before the join returns.
    const auto start = Clock::now();
    pelix_serial_io_close(&io);
    EXPECT_LT(Clock::now() - start, 5s);
}

// A read callback and its context, for a test that swaps pairs while the
// reader delivers.
struct Tagged {
    char tag;
    std::atomic<std::size_t> bytes{0};
};
std::atomic<int> g_mismatches{0};

template <char Tag>
void taggedCallback(const std::uint8_t*, std::size_t len, void* ctx) {
    auto* tagged = static_cast<Tagged*>(ctx);
    if (tagged->tag != Tag) {
        ++g_mismatches;
    }
    tagged->bytes += len;
}

TEST_F(SerialPortTest, CallbackAndContextAlwaysArriveAsOnePair) {
    ASSERT_EQ(openPort(pty.slavePath(), 115200, &io), PELIX_OK);
    Tagged a{'a'};
    Tagged b{'b'};
    io.set_read_callback(io.user, taggedCallback<'a'>, &a);
    g_mismatches = 0;

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop) {
            io.set_read_callback(io.user, taggedCallback<'b'>, &b);
            io.set_read_callback(io.user, taggedCallback<'a'>, &a);
        }
    });
    const Bytes chunk = pattern(64);
    std::size_t sent = 0;
    bool delivered = true;
    for (int i = 0; i < 200 && delivered; ++i) {
        delivered = pty.writeMaster(chunk);
        sent += chunk.size();
        // One delivery per chunk gives the swapper many chances to interleave.
        delivered = delivered && waitUntil([&] { return a.bytes + b.bytes == sent; });
    }
    stop = true;
    swapper.join();

    EXPECT_TRUE(delivered);
    EXPECT_EQ(a.bytes + b.bytes, sent);
    EXPECT_EQ(g_mismatches, 0);
}

// Closes its port from inside the read callback, on the first call.
struct SelfCloser {
    pelix_serial_io* io;
    std::atomic<int> calls{0};
    std::atomic<bool> closed{false};

    static void callback(const std::uint8_t*, std::size_t, void* ctx) {
        auto* self = static_cast<SelfCloser*>(ctx);
        if (self->calls.fetch_add(1) == 0) {
            pelix_serial_io_close(self->io);
            self->closed = true;
        }
    }
};

TEST(SerialCallback, ClosingFromInsideTheReadCallbackReleasesThePort) {
    for (bool threaded : {true, false}) {
        SCOPED_TRACE(threaded ? "reader thread" : "polled pass");
        PtyPair pty;
        const std::size_t fds = openDescriptorCount();
        const ThreadSnapshot threads;
        pelix_serial_io io{};
        SelfCloser closer{&io};
        ASSERT_EQ(openPort(pty.slavePath(), 115200, &io), PELIX_OK);
        io.set_read_callback(io.user, SelfCloser::callback, &closer);
        if (!threaded) {
            ASSERT_EQ(pelix_serial_set_threaded(&io, false), PELIX_OK);
        }

        ASSERT_TRUE(pty.writeMaster(pattern(10)));
        if (threaded) {
            ASSERT_TRUE(waitUntil([&] { return closer.closed.load(); }));
        } else {
            const auto deadline = Clock::now() + 5s;
            while (!closer.closed && Clock::now() < deadline) {
                pelix_serial_update_timeout(&io, 100);
            }
            ASSERT_TRUE(closer.closed);
        }
        EXPECT_TRUE(sameTable(io, pelix_serial_io{}));
        EXPECT_TRUE(
            waitUntil([&] { return openDescriptorCount() == fds && threads.startedSince() == 0; }));

        // Nobody reads the device any more.
        const Bytes more = pattern(20);
        ASSERT_TRUE(pty.writeMaster(more));
        EXPECT_TRUE(waitUntil([&] { return pty.slaveInputPending() >= more.size(); }));
        EXPECT_EQ(closer.calls, 1);
    }
}

// Switches its port to polled mode from inside the read callback, on the
// first call, and optionally straight back.
struct ModeSwitcher {
    pelix_serial_io* io;
    bool back;
    Received rx;
    std::atomic<bool> switched{false};
    std::atomic<int> answers{0};  // the sum of the set-threaded results

    static void callback(const std::uint8_t* data, std::size_t len, void* ctx) {
        auto* self = static_cast<ModeSwitcher*>(ctx);
        if (!self->switched) {
            int sum = pelix_serial_set_threaded(self->io, false);
            if (self->back) {
                sum += pelix_serial_set_threaded(self->io, true);
            }
            self->answers = sum;
            self->switched = true;
        }
        Received::callback(data, len, &self->rx);
    }
};

TEST(SerialCallback, SwitchingToPolledFromInsideTheReadCallbackEndsTheReader) {
    PtyPair pty;
    const ThreadSnapshot threads;
    pelix_serial_io io{};
    ModeSwitcher switcher{&io, false, {}};
    ASSERT_EQ(openPort(pty.slavePath(), 115200, &io), PELIX_OK);
    io.set_read_callback(io.user, ModeSwitcher::callback, &switcher);

    ASSERT_TRUE(pty.writeMaster(pattern(10)));
    ASSERT_TRUE(waitUntil([&] { return switcher.switched.load(); }));
    EXPECT_EQ(switcher.answers, PELIX_OK);
    EXPECT_TRUE(waitUntil([&] { return threads.startedSince() == 0; }));

    // From now on only polled passes read, on this thread.
    switcher.rx.clear();
    const Bytes more = pattern(20);
    ASSERT_TRUE(pty.writeMaster(more));
    ASSERT_TRUE(waitUntil([&] { return pty.slaveInputPending() == more.size(); }));
    ASSERT_NO_FATAL_FAILURE(pollUntil(&io, switcher.rx, more.size()));
    EXPECT_EQ(switcher.rx.bytes(), more);
    EXPECT_EQ(switcher.rx.threads(), std::set<std::thread::id>{std::this_thread::get_id()});
    pelix_serial_io_close(&io);
}

TEST(SerialCallback, SwitchingToPolledAndBackFromInsideTheReadCallbackKeepsTheReader) {
    PtyPair pty;
    const ThreadSnapshot threads;
    pelix_serial_io io{};
    ModeSwitcher switcher{&io, true, {}};
    ASSERT_EQ(openPort(pty.slavePath(), 115200, &io), PELIX_OK);
    io.set_read_callback(io.user, ModeSwitcher::callback, &switcher);

    ASSERT_TRUE(pty.writeMaster(pattern(10)));
    ASSERT_TRUE(waitUntil([&] { return switcher.switched.load(); }));
    EXPECT_EQ(switcher.answers, PELIX_OK);
    EXPECT_EQ(threads.startedSince(), 1u);

    const Bytes more = pattern(20);
    ASSERT_TRUE(pty.writeMaster(more));
    ASSERT_TRUE(switcher.rx.waitFor(10 + more.size()));
    EXPECT_EQ(switcher.rx.threads().count(std::this_thread::get_id()), 0u);
    pelix_serial_io_close(&io);
    EXPECT_TRUE(waitUntil([&] { return threads.startedSince() == 0; }));
}

}  // namespace
