// The C interface on the built-in serial port, against the device simulator
// over a real pseudo-terminal, when several handles ask for one port: the
// handle that holds it keeps it, the others are refused at once, and it is
// free again as soon as its holder lets go.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/SimulatedDevice.hpp"
#include "pelix/pelix.h"
#include "support/StreamCapture.hpp"

namespace pelix::test::e2e {
namespace {

// Far below the 5 s a handshake may wait, and far above what a refusal takes.
constexpr auto kPrompt = std::chrono::seconds(2);

struct Handle {
    Handle() { EXPECT_EQ(pelix_CreateOrbline(&handle), PELIX_OK); }
    ~Handle() { pelix_DestroyOrbline(&handle); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    orb_base_t* get() { return &handle; }
    orb_base_t handle{nullptr, nullptr};
};

// A configuration round trip: whether the device still answers this handle.
pelix_error request(orb_base_t* device) {
    char* text = nullptr;
    const pelix_error result = pelix_RequestConfigAlloc(device, &text, 10000);
    pelix_FreeString(text);
    return result;
}

std::vector<std::string> texts(const std::vector<LogLine>& log) {
    std::vector<std::string> out;
    for (const LogLine& line : log) {
        out.push_back(line.text);
    }
    return out;
}

const std::string kHandshake = "Request 0 - 02";
const std::string kConfigRequest = "Request 13 - -";

// The device, and a second name for its terminal, as a link to it.
struct Port {
    TempDir dir;
    SimulatedDevice device{dir, "device"};
    std::string link = dir.file("port");

    Port() { std::filesystem::create_symlink(device.path(), link); }
};

// Connects the handle to the held port by each of its names: every connect
// answers 5 well before a handshake could have timed out, says on standard
// error that the port is in use, and leaves the device untouched.
void expectRefused(Handle& other, const Port& port) {
    for (const std::string& path : {port.device.path(), port.link}) {
        SCOPED_TRACE(path);
        StderrCapture err;
        const auto start = Clock::now();
        EXPECT_EQ(pelix_Connect(other.get(), path.c_str()), PELIX_ERR_IO);
        EXPECT_LT(Clock::now() - start, kPrompt);
        EXPECT_EQ(err.text(), "[SDK] Serial port " + path +
                                  " is in use by another handle or process\n"
                                  "[SDK] Failed to open serial port " +
                                  path + ": I/O error\n");
        EXPECT_FALSE(pelix_IsConnected(other.get()));
    }
}

struct LetGoCase {
    const char* name;
    void (*letGo)(Handle& holder);
};

TEST(PortHolder, AnotherHandleIsRefusedAtOnceUntilTheHolderLetsGo) {
    const LetGoCase cases[] = {
        {"disconnect", [](Handle& h) { EXPECT_EQ(pelix_Disconnect(h.get()), PELIX_OK); }},
        {"destroy", [](Handle& h) { pelix_DestroyOrbline(h.get()); }},
    };
    for (const LetGoCase& c : cases) {
        SCOPED_TRACE(c.name);
        Port port;
        ASSERT_FALSE(port.device.path().empty());
        Handle holder;
        Handle other;
        ASSERT_EQ(pelix_Connect(holder.get(), port.device.path().c_str()), PELIX_OK);

        expectRefused(other, port);
        // The holder still has its device to itself: its request is answered,
        // and no other handshake reached the device.
        EXPECT_EQ(request(holder.get()), PELIX_OK);
        EXPECT_TRUE(pelix_IsConnected(holder.get()));
        EXPECT_EQ(texts(port.device.log()), (std::vector<std::string>{kHandshake, kConfigRequest}));

        c.letGo(holder);
        ASSERT_EQ(pelix_Connect(other.get(), port.device.path().c_str()), PELIX_OK);
        EXPECT_EQ(request(other.get()), PELIX_OK);
        EXPECT_EQ(texts(port.device.log()), (std::vector<std::string>{kHandshake, kConfigRequest,
                                                                      kHandshake, kConfigRequest}));
    }
}

// The holder's own connect to its port, by either name, replaces its stream
// as any reconnect does, and it still holds the port alone afterwards.
TEST(PortHolder, TheHolderReconnectsToItsOwnPort) {
    Port port;
    ASSERT_FALSE(port.device.path().empty());
    Handle holder;
    ASSERT_EQ(pelix_Connect(holder.get(), port.device.path().c_str()), PELIX_OK);
    for (const std::string& path : {port.device.path(), port.link}) {
        SCOPED_TRACE(path);
        StderrCapture err;
        ASSERT_EQ(pelix_Connect(holder.get(), path.c_str()), PELIX_OK);
        EXPECT_EQ(request(holder.get()), PELIX_OK);
        EXPECT_EQ(err.text(), "");
    }
    Handle other;
    expectRefused(other, port);
    EXPECT_EQ(request(holder.get()), PELIX_OK);
}

}  // namespace
}  // namespace pelix::test::e2e
