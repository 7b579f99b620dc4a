/*
 * Tests connecting a handle or an OrblineCore to a device by path over a pseudo-terminal
 * (PtyDevice), for both models. Each test checks the returned code, the text on standard error,
 * the baud rate the terminal reports and whether the port's descriptors and reader thread are gone
 * again. A Holdings records the process's descriptors and threads before a connect, and sameAgain
 * later compares against that record. The cases cover default and rejected rates, failed
 * handshakes, reconnects and replacements, a stream table whose close slot is cleared, objects of
 * neither model, cross-model destroy and the core's own Connect.
 */
#include <gtest/gtest.h>

#include <termios.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ForeignObject.hpp"
#include "c_api/serial/PosixSerial.hpp"
#include "device/OrblineCore.hpp"
#include "pelix/pelix.h"
#include "support/ProcessProbes.hpp"
#include "support/PtyDevice.hpp"
#include "support/StreamCapture.hpp"
#include "support/WaitUntil.hpp"

namespace serial_connect_test {

using namespace std::chrono_literals;
using pelix::test::ForeignObject;
using pelix::test::HandshakeReply;
using pelix::test::openDescriptorCount;
using pelix::test::PtyDevice;
using pelix::test::StderrCapture;
using pelix::test::ThreadSnapshot;
using pelix::test::waitUntil;

// What one open port holds: the device and both ends of the pipe that wakes
// a write waiting for room.
constexpr std::size_t kPortDescriptors = 3;

// What the process holds before a connect: after it and a disconnect the
// port's descriptors and reader thread must be gone again.
struct Holdings {
    // Counted when the Holdings is constructed, so it must be declared after the PtyDevice and
    // Handle whose descriptors belong in the baseline; every test here declares it that way.
    std::size_t descriptors = openDescriptorCount();
    ThreadSnapshot threads;
    bool sameAgain() const {
        // Polls through waitUntil rather than checking once, so a port whose reader is still
        // ending does not fail the check; the result is waitUntil's answer.
        return waitUntil(
            [&] { return openDescriptorCount() == descriptors && threads.startedSince() == 0; });
    }
};

struct Model {
    const char* name;
    pelix_error (*create)(orb_base_t*);
    void (*destroy)(orb_base_t*);
};

// Lets gtest print a parameter by its model name instead of as raw bytes.
void PrintTo(const Model& m, std::ostream* os) {
    *os << m.name;
}

// Non-parameterized tests index this array, so kModels[0] is Orbline and kModels[1] is Glowmast.
const Model kModels[] = {{"Orbline", pelix_CreateOrbline, pelix_DestroyOrbline},
                         {"Glowmast", pelix_CreateGlowmast, pelix_DestroyGlowmast}};

// A handle of the model, destroyed at the end.
struct Handle {
    explicit Handle(const Model& model) : model(model) {
        // EXPECT rather than ASSERT, so a failed create is recorded and the Handle is still built;
        // the destructor calls destroy in every case.
        EXPECT_EQ(model.create(&handle), PELIX_OK);
    }
    ~Handle() { model.destroy(&handle); }
    orb_base_t* get() { return &handle; }
    Model model;
    orb_base_t handle{};
};

class SerialConnect : public ::testing::TestWithParam<Model> {};

INSTANTIATE_TEST_SUITE_P(Models, SerialConnect, ::testing::ValuesIn(kModels),
                         [](const auto& info) { return std::string(info.param.name); });

// Global because the event handlers are captureless lambdas passed as plain function pointers;
// each test resets it before registering.
std::atomic<int> g_events{0};

TEST_P(SerialConnect, HandshakeEventsAndDisconnectOverThePty) {
    PtyDevice device;
    Handle handle(GetParam());
    StderrCapture err;
    const Holdings before;

    ASSERT_EQ(pelix_ConnectWithBaud(handle.get(), device.path().c_str(), 57600), PELIX_OK);
    EXPECT_TRUE(pelix_IsConnected(handle.get()));
    EXPECT_EQ(device.pty().slaveOutputSpeed(), static_cast<speed_t>(B57600));
    // An open port adds exactly kPortDescriptors: the device and both ends of the wake pipe.
    EXPECT_EQ(openDescriptorCount(), before.descriptors + kPortDescriptors);

    g_events = 0;
    ASSERT_EQ(pelix_AddEventHandler(
                  handle.get(), [](pelix_event*, void*) { ++g_events; }, nullptr),
              PELIX_OK);
    device.sendEvent(PELIX_EVENT_HEARTBEAT, {1, 1});
    device.sendEvent(PELIX_EVENT_ENABLED);
    // Two events were sent, a heartbeat and an enabled event, so the handler must have run exactly
    // twice.
    EXPECT_TRUE(waitUntil([] { return g_events == 2; }));
    EXPECT_TRUE(pelix_GetCurrentStatus(handle.get()).connected);

    EXPECT_EQ(pelix_Disconnect(handle.get()), PELIX_OK);
    EXPECT_FALSE(pelix_IsConnected(handle.get()));
    EXPECT_TRUE(before.sameAgain()) << "the port's descriptor and reader are gone";
    EXPECT_EQ(err.text(), "");
}

struct RateCase {
    int baud;
    speed_t speed;
};

TEST(SerialConnectRates, DefaultAndChosenRatesReachTheTerminal) {
    // A baud of 0 or a negative value falls back to B115200; 9600 and 230400 map to their own
    // speeds.
    const RateCase cases[] = {{0, B115200}, {-5, B115200}, {9600, B9600}, {230400, B230400}};
    for (const RateCase& c : cases) {
        PtyDevice device;
        Handle handle(kModels[0]);
        ASSERT_EQ(pelix_ConnectWithBaud(handle.get(), device.path().c_str(), c.baud), PELIX_OK)
            << c.baud;
        EXPECT_EQ(device.pty().slaveOutputSpeed(), c.speed) << c.baud;
    }
    PtyDevice device;
    Handle handle(kModels[1]);
    // pelix_Connect takes no rate and must also give B115200, checked here on Glowmast.
    ASSERT_EQ(pelix_Connect(handle.get(), device.path().c_str()), PELIX_OK);
    EXPECT_EQ(device.pty().slaveOutputSpeed(), static_cast<speed_t>(B115200));
}

TEST(SerialConnectFailures, PortErrorsAnswerThePortsCodeWithOneLine) {
    PtyDevice device;
    Handle handle(kModels[0]);
    const Holdings before;
    struct Case {
        orb_base_t* handle;
        const char* path;
        int baud;
        pelix_error result;
        std::string line;
    };
    const std::string pty = device.path();
    // A null path or a null handle is refused without a line; a missing device gives PELIX_ERR_IO;
    // an unsupported rate on a real device gives PELIX_ERR_NOT_SUPPORTED, and each of those two
    // writes one line.
    const Case cases[] = {
        {handle.get(), nullptr, 115200, PELIX_ERR_INVALID_ARGUMENT, ""},
        {nullptr, pty.c_str(), 115200, PELIX_ERR_INVALID_ARGUMENT, ""},
        {handle.get(), "/nonexistent/pelix-port", 12345, PELIX_ERR_IO,
         "[SDK] Failed to open serial port /nonexistent/pelix-port: I/O error\n"},
        {handle.get(), pty.c_str(), 12345, PELIX_ERR_NOT_SUPPORTED,
         "[SDK] Failed to open serial port " + pty + ": Not supported\n"},
    };
    for (const Case& c : cases) {
        StderrCapture err;
        // The expected line is streamed as the message so a failure shows which case it came from.
        EXPECT_EQ(pelix_ConnectWithBaud(c.handle, c.path, c.baud), c.result) << c.line;
        EXPECT_EQ(err.text(), c.line);
    }
    {
        StderrCapture err;
        EXPECT_EQ(pelix_Connect(handle.get(), nullptr), PELIX_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(err.text(), "");
    }
    // None of the refused connects may leave a descriptor or thread behind.
    EXPECT_TRUE(before.sameAgain());
}

// A reconnect to the port the handle holds lets that port go before it
// opens the device again: when the new open then fails, the handle is
// disconnected, not connected without a stream.
TEST(SerialConnectFailures, AFailedReopenOfItsOwnPortLeavesTheHandleDisconnected) {
    PtyDevice device;
    Handle handle(kModels[0]);
    const Holdings before;
    ASSERT_EQ(pelix_Connect(handle.get(), device.path().c_str()), PELIX_OK);
    ASSERT_TRUE(pelix_IsConnected(handle.get()));
    {
        StderrCapture err;
        // 12345 is a rate the port rejects, so the reopen fails after the first port was already
        // let go.
        EXPECT_EQ(pelix_ConnectWithBaud(handle.get(), device.path().c_str(), 12345),
                  PELIX_ERR_NOT_SUPPORTED);
        EXPECT_EQ(err.text(),
                  "[SDK] Failed to open serial port " + device.path() + ": Not supported\n");
    }
    EXPECT_FALSE(pelix_IsConnected(handle.get()));
    EXPECT_FALSE(pelix_GetCurrentStatus(handle.get()).connected);
    EXPECT_TRUE(before.sameAgain()) << "the old port's descriptors and reader are gone";
    // And it connects again as usual.
    EXPECT_EQ(pelix_Connect(handle.get(), device.path().c_str()), PELIX_OK);
    EXPECT_TRUE(pelix_IsConnected(handle.get()));
}

// A handshake reply with major version 3 fails the connect with PELIX_ERR_IO, and the line names
// the model's logic.
TEST_P(SerialConnect, FailedHandshakeAnswers5WithTheModelsLineAndClosesThePort) {
    PtyDevice device;
    HandshakeReply old;
    old.major = 3;
    device.answerHandshakes(old);
    Handle handle(GetParam());
    StderrCapture err;
    const Holdings before;
    EXPECT_EQ(pelix_ConnectWithBaud(handle.get(), device.path().c_str(), 115200), PELIX_ERR_IO);
    EXPECT_EQ(err.text(),
              std::string("[SDK] Connection failure in ") + GetParam().name + " logic.\n");
    EXPECT_FALSE(pelix_IsConnected(handle.get()));
    EXPECT_TRUE(before.sameAgain());
}

TEST(SerialConnectReplace, ConnectWhileConnectedClosesTheFirstPort) {
    PtyDevice first;
    PtyDevice second;
    Handle handle(kModels[0]);
    const Holdings before;
    ASSERT_EQ(pelix_Connect(handle.get(), first.path().c_str()), PELIX_OK);
    ASSERT_EQ(pelix_Connect(handle.get(), second.path().c_str()), PELIX_OK);
    // Measured from before the first connect: one port's descriptors and one reader thread mean
    // the first port and its reader have ended.
    EXPECT_TRUE(waitUntil([&] {
        return openDescriptorCount() == before.descriptors + kPortDescriptors &&
               before.threads.startedSince() == 1;
    })) << "one port open, one reader";
    // The handshake went to the second device once; the replaced port's device is not asked again.
    EXPECT_EQ(second.requests().size(), 1u);
    g_events = 0;
    ASSERT_EQ(pelix_AddEventHandler(
                  handle.get(), [](pelix_event*, void*) { ++g_events; }, nullptr),
              PELIX_OK);
    second.sendEvent(PELIX_EVENT_ENABLED);
    EXPECT_TRUE(waitUntil([] { return g_events == 1; }));
}

// ---- A stream table without close ----

// The built-in port's table copied with close left out: the device cannot
// stop the port, so it must take its read callback back before the adapter
// behind it goes, while the device's heartbeats keep arriving.
TEST(SerialConnectWithoutClose, DisconnectTakesTheReadCallbackBackFromTheStream) {
    PtyDevice device;
    pelix_serial_io io{};
    const pelix_serial_config config{device.path().c_str(), 115200, 100, 1};
    ASSERT_EQ(pelix_serial_open(&config, &io), PELIX_OK);
    pelix_serial_io copy = io;
    // With close cleared, the device cannot stop the port on disconnect; it can only unhook the
    // callback through set_read_callback.
    copy.close = nullptr;
    Handle handle(kModels[0]);
    ASSERT_EQ(pelix_ConnectIO_internal(handle.get(), &copy), PELIX_OK);
    device.sendEvent(PELIX_EVENT_HEARTBEAT, {1, 1});

    EXPECT_EQ(pelix_Disconnect(handle.get()), PELIX_OK);
    // Reads the port object straight through user, which the table from pelix_serial_open points
    // at, to see whether a callback is still hooked.
    const auto* port = static_cast<const pelix_c_sdk::serial::PosixSerial*>(io.user);
    if (port->read_cb != nullptr) {
        // Unhooked here, or the port would call into freed memory.
        io.set_read_callback(io.user, nullptr, nullptr);
        pelix_serial_io_close(&io);
        FAIL() << "the port still calls into the freed adapter";
    }
    for (int i = 0; i < 5; ++i) {
        device.sendEvent(PELIX_EVENT_HEARTBEAT, {1, 1});
        // The port's own reader keeps draining the terminal after the disconnect; the heartbeats
        // are consumed with no callback to receive them.
        EXPECT_TRUE(waitUntil([&] { return device.pty().slaveInputPending() == 0; }))
            << "the port reads on after the disconnect";
    }
    // Joins the reader, so every delivery of the heartbeats has finished.
    pelix_serial_io_close(&io);
    EXPECT_FALSE(pelix_IsConnected(handle.get()));
}

// ---- Objects of neither model and cross-model destroy ----

TEST(SerialConnectForeign, ClosesThePortItOpenedAndAnswers1) {
    PtyDevice device;
    // A handle of neither model: the connect opens the port, refuses the handle, and must close
    // the port without sending a handshake.
    ForeignObject foreign(false);
    orb_base_t handle = foreign.handle();
    const Holdings before;
    EXPECT_EQ(pelix_Connect(&handle, device.path().c_str()), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(before.sameAgain());
    EXPECT_TRUE(device.requests().empty());
}

TEST(SerialConnectDestroy, OtherModelsDestroyLeavesNothingBehind) {
    PtyDevice device;
    const Holdings before;
    orb_base_t handle{};
    ASSERT_EQ(pelix_CreateGlowmast(&handle), PELIX_OK);
    ASSERT_EQ(pelix_Connect(&handle, device.path().c_str()), PELIX_OK);
    // A Glowmast handle destroyed through Orbline's destroy must still be torn down fully, and
    // internal cleared.
    pelix_DestroyOrbline(&handle);
    EXPECT_EQ(handle.internal, nullptr);
    EXPECT_TRUE(before.sameAgain()) << "no reader is left to deliver anything";
}

// ---- The core's own connect by path ----

TEST(CoreConnectByPath, OpensThePortStartsPollingAndWritesNoLine) {
    PtyDevice device;
    StderrCapture err;
    pelix::internal::OrblineCore core;
    // A missing path and an unsupported rate fail as in the C API, but the core writes no line to
    // standard error.
    EXPECT_EQ(core.Connect(std::string("/nonexistent/pelix-port")), PELIX_ERR_IO);
    EXPECT_EQ(core.Connect(device.path(), 12345), PELIX_ERR_NOT_SUPPORTED);
    {
        const Holdings before;
        ASSERT_EQ(core.Connect(device.path()), PELIX_OK);
        EXPECT_EQ(device.pty().slaveOutputSpeed(), static_cast<speed_t>(B115200));
        // Two threads start on connect: the port's reader and the core's event-polling thread.
        EXPECT_TRUE(waitUntil([&] { return before.threads.startedSince() == 2; }))
            << "the port's reader and the event-polling thread";
        core.Disconnect();
        EXPECT_TRUE(before.sameAgain());
    }
    HandshakeReply old;
    old.major = 5;
    // A handshake reply with major 5 fails the core's connect with PELIX_ERR_IO, and the port it
    // opened is closed again.
    device.answerHandshakes(old);
    const Holdings before;
    EXPECT_EQ(core.Connect(device.path(), 9600), PELIX_ERR_IO);
    EXPECT_TRUE(before.sameAgain()) << "the failed connect closed the port once";
    EXPECT_EQ(err.text(), "");
}

// A core's port is its own too: the core reconnects to it, another core
// finds it in use until the holder lets go.
TEST(CoreConnectByPath, ReconnectsToItsOwnPortWhichAnotherCoreFindsInUse) {
    PtyDevice device;
    pelix::internal::OrblineCore holder;
    pelix::internal::OrblineCore other;
    ASSERT_EQ(holder.Connect(device.path()), PELIX_OK);
    // Taken while connected: the same descriptor count after the reconnect means the old port
    // closed as the new one opened.
    const Holdings connected;
    ASSERT_EQ(holder.Connect(device.path()), PELIX_OK);
    // The new port has a reader thread of its own: only the descriptors compare.
    EXPECT_TRUE(waitUntil([&] { return openDescriptorCount() == connected.descriptors; }))
        << "the old port went with the reconnect";
    {
        StderrCapture err;
        // A second core is refused while the first holds the device, with the same in-use line as
        // the C API.
        EXPECT_EQ(other.Connect(device.path()), PELIX_ERR_IO);
        EXPECT_EQ(err.text(), "[SDK] Serial port " + device.path() +
                                  " is in use by another handle or process\n");
    }
    EXPECT_TRUE(holder.IsConnected());
    holder.Disconnect();
    // Once the holder disconnects, the device is free and the other core connects.
    EXPECT_EQ(other.Connect(device.path()), PELIX_OK);
}

}  // namespace serial_connect_test
