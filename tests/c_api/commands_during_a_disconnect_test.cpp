// Commands while a disconnect is under way. From the moment it begins the
// device no longer counts as connected, so every command that needs a
// connection answers 3 and sends nothing, a heartbeat arriving meanwhile
// included; a command already in its write goes out whole and answers 0.
// Sends that find no stream any more log one line for the run of them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "foundation/IDCreator.hpp"
#include "pelix/pelix.h"
#include "support/LogCapture.hpp"
#include "support/PeerCodec.hpp"
#include "support/PeerSerialTable.hpp"
#include "support/TableAround.hpp"
#include "support/TestClock.hpp"
#include "support/WaitUntil.hpp"

namespace commands_during_a_disconnect_test {

using namespace std::chrono_literals;
using pelix::test::HandleOnPeer;
using pelix::test::HostMessage;
using pelix::test::LogCapture;
using pelix::test::PeerSerialTable;
using pelix::test::TableAround;
using pelix::test::TestClock;
using pelix::test::TransmissionType;
using pelix::test::waitUntil;

constexpr const char* kModule = "temp";
constexpr const char kConfig[] = "{\"zones\":[]}";
const std::uint8_t kFrame[] = {1, 2, 3};

// A function that sends only to a device that counts as connected.
struct Command {
    const char* name;
    pelix_error (*call)(orb_base_t* handle);
};

void PrintTo(const Command& c, std::ostream* os) {
    *os << c.name;
}

const Command kCommands[] = {
    {"Colour",
     [](orb_base_t* h) {
         return pelix_SetColor(h, "strip", {1, 2, 3});
     }},
    {"Text",
     [](orb_base_t* h) {
         return pelix_SetText(h, "strip", "hi", {1, 2, 3}, 0, 100, false);
     }},
    {"DirectBuffer",
     [](orb_base_t* h) {
         return pelix_UpdateDirectBuffer(h, "strip", kFrame, sizeof kFrame, false);
     }},
    {"DirectLED",
     [](orb_base_t* h) {
         pelix_direct_led_impl* led = nullptr;
         if (pelix_DirectLEDCreate(h, "strip", 1, 0, &led) != PELIX_OK) {
             return PELIX_ERR_INTERNAL;
         }
         const pelix_color colour{1, 2, 3};
         const pelix_error result = pelix_DirectLEDUpdate(led, &colour, 1);
         pelix_DirectLEDDestroy(led);
         return result;
     }},
    {"ConfigUpload",
     [](orb_base_t* h) { return pelix_ApplyConfig(h, kConfig, std::strlen(kConfig)); }},
};

std::string commandName(const Command& c) {
    return c.name;
}

// ---- A disconnect asked for inside a pass, not yet carried out ----

// Inside a module poll (a pass on the test thread) the callback asks for a
// disconnect, which is carried out once the poll returns; meanwhile the
// stream is still up, and the device may still send a heartbeat.
class CommandAfterADisconnectAsked
    : public ::testing::TestWithParam<std::tuple<Command, bool /* heartbeat meanwhile */>> {};

INSTANTIATE_TEST_SUITE_P(Commands, CommandAfterADisconnectAsked,
                         ::testing::Combine(::testing::ValuesIn(kCommands), ::testing::Bool()),
                         [](const auto& info) {
                             return commandName(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "AfterAHeartbeat" : "");
                         });

TEST_P(CommandAfterADisconnectAsked, AnswersThreeAndSendsNothing) {
    const auto& [command, heartbeat] = GetParam();
    HandleOnPeer device(pelix_CreateOrbline);
    ASSERT_EQ(device.connect(), PELIX_OK);
    struct Seen {
        HandleOnPeer* device = nullptr;
        const Command* command = nullptr;
        bool heartbeat = false;
        bool flushed = true;
        pelix_error disconnect = PELIX_ERR_INTERNAL;
        bool connected = true;
        pelix_error answer = PELIX_OK;
    } seen;
    seen.device = &device;
    seen.command = &command;
    seen.heartbeat = heartbeat;
    ASSERT_EQ(pelix_RegisterModule(
                  &device.handle, kModule,
                  [](const char*, const std::uint8_t*, std::size_t, void* user) {
                      auto& s = *static_cast<Seen*>(user);
                      s.disconnect = pelix_Disconnect(&s.device->handle);
                      if (s.heartbeat) {
                          s.device->peer.sendHeartbeat(1);
                          s.flushed = s.device->peer.flush();
                      }
                      s.connected = pelix_IsConnected(&s.device->handle);
                      s.answer = s.command->call(&s.device->handle);
                  },
                  &seen),
              PELIX_OK);
    const std::uint16_t id = pelix::internal::IDCreator::createId(kModule);
    device.peer.sendModuleData(pelix::test::moduleDataPayload({{id, {1}}}));
    ASSERT_TRUE(device.peer.flush());
    ASSERT_EQ(pelix_PollModules(&device.handle), PELIX_OK);

    EXPECT_EQ(seen.disconnect, PELIX_OK);
    EXPECT_TRUE(seen.flushed) << "the heartbeat reached the device";
    EXPECT_FALSE(seen.connected);
    EXPECT_EQ(seen.answer, PELIX_ERR_NOT_CONNECTED);
    EXPECT_TRUE(device.sent().empty());
}

// ---- A disconnect waiting for a write under way ----

// The table's write of one command is held until the test lets it go, so a
// disconnect on another thread begins and then waits for that write.
class WriteHeld {
  public:
    // Runs inside the table's write: holds it until release().
    void hold() {
        std::unique_lock<std::mutex> lock(mutex_);
        holding_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    bool waitHolding() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 10s, [this] { return holding_; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    bool released_ = false;
};

class CommandBesideAHeldWrite : public ::testing::TestWithParam<Command> {};

INSTANTIATE_TEST_SUITE_P(Commands, CommandBesideAHeldWrite, ::testing::ValuesIn(kCommands),
                         [](const auto& info) { return commandName(info.param); });

TEST_P(CommandBesideAHeldWrite, AnswersThreeWhileTheWriteGoesOutWhole) {
    // Only the disconnect ends the connection: its window never runs out.
    const TestClock clock;
    HandleOnPeer device(pelix_CreateOrbline);
    PeerSerialTable inner(device.peer);
    TableAround around(inner.table());
    const pelix_serial_io table = around.table();
    ASSERT_EQ(pelix_ConnectIO_internal(&device.handle, &table), PELIX_OK);
    ASSERT_TRUE(device.peer.flush());
    device.peer.clearReceived();

    WriteHeld held;
    around.arm([&] { held.hold(); });
    pelix_error written = PELIX_ERR_INTERNAL;
    std::thread writer([&] { written = pelix_SetColor(&device.handle, "strip", {9, 8, 7}); });
    const bool holding = held.waitHolding();
    pelix_error disconnected = PELIX_ERR_INTERNAL;
    std::thread disconnecter([&] { disconnected = pelix_Disconnect(&device.handle); });
    const bool ending = waitUntil([&] { return !pelix_IsConnected(&device.handle); }, 10s);
    // On a thread of its own: a command let through would wait for the held
    // write.
    std::atomic<bool> answered{false};
    pelix_error answer = PELIX_ERR_INTERNAL;
    std::thread caller([&] {
        answer = GetParam().call(&device.handle);
        answered = true;
    });
    const bool prompt = waitUntil([&] { return answered.load(); }, 10s);
    held.release();
    writer.join();
    disconnecter.join();
    caller.join();

    ASSERT_TRUE(holding) << "the colour command reached the table";
    EXPECT_TRUE(ending) << "the device still counts as connected once the disconnect began";
    EXPECT_TRUE(prompt) << "the command waited for the write under way";
    EXPECT_EQ(answer, PELIX_ERR_NOT_CONNECTED);
    EXPECT_EQ(written, PELIX_OK);
    EXPECT_EQ(disconnected, PELIX_OK);
    ASSERT_TRUE(device.peer.flush());
    const std::vector<HostMessage> sent = device.peer.messages();
    ASSERT_EQ(sent.size(), 1u) << "only the held command";
    EXPECT_EQ(sent[0].type, TransmissionType::Command);
    EXPECT_EQ(sent[0].payload.size(), 7u) << "a colour command";
}

// ---- Sends without a stream ----

// Raw commands and restarts need no connection: after a disconnect they
// still reach the link, which has no stream any more. One line for the run
// of them, however long, until a command goes out whole.
TEST(SendsWithoutAStream, LogOneLinePerRun) {
    LogCapture log;
    HandleOnPeer device(pelix_CreateGlowmast);
    const std::string line = "[  Pelix   ] ERROR - PacketSerial: Write callback not set";
    const std::uint8_t raw[] = {0x10, 0x20};
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_EQ(device.connect(), PELIX_OK);
        ASSERT_EQ(pelix_SetColor(&device.handle, "strip", {1, 2, 3}), PELIX_OK);
        ASSERT_EQ(pelix_Disconnect(&device.handle), PELIX_OK);
        log.clear();
        for (int i = 0; i < 100; ++i) {
            EXPECT_EQ(pelix_SendRawCommand(&device.handle, raw, sizeof raw), PELIX_OK);
            pelix_RestartDevice(&device.handle, 5);
        }
        std::vector<std::string> errors;
        for (const std::string& l : log.lines()) {
            if (l.find("ERROR") != std::string::npos) {
                errors.push_back(l);
            }
        }
        EXPECT_EQ(errors, std::vector<std::string>{line});
    }
}

}  // namespace commands_during_a_disconnect_test
