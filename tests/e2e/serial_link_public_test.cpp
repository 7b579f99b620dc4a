// The C interface on the built-in serial port, against the device simulator
// over a real pseudo-terminal, when the link misbehaves: the device hangs up
// in the middle of a stream, or reads slowly.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/SimulatedDevice.hpp"
#include "pelix/pelix.h"
#include "support/WaitUntil.hpp"

namespace pelix::test::e2e {
namespace serial_link_public_test {

using namespace std::chrono_literals;

// A device counts as connected this long after its last heartbeat.
constexpr auto kHeartbeatWindow = 5000ms;

double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// An Orbline handle, destroyed (and so disconnected) with the object.
class Handle {
  public:
    Handle() { EXPECT_EQ(pelix_CreateOrbline(&handle_), PELIX_OK); }
    ~Handle() { pelix_DestroyOrbline(&handle_); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    orb_base_t* get() { return &handle_; }

  private:
    orb_base_t handle_{nullptr, nullptr};
};

using DirectLed = std::unique_ptr<pelix_direct_led_impl, void (*)(pelix_direct_led_impl*)>;

DirectLed makeDirectLed(orb_base_t* device, std::size_t leds) {
    pelix_direct_led_impl* led = nullptr;
    EXPECT_EQ(pelix_DirectLEDCreate(device, "strip", leds, 0, &led), PELIX_OK);
    return DirectLed(led, pelix_DirectLEDDestroy);
}

pelix_error sendFrame(pelix_direct_led_impl* led, const Bytes& frame) {
    return pelix_DirectLEDUpdateRaw(led, frame.data(), frame.size());
}

// A configuration round trip. The simulator logs every transmission before
// it answers it, in order, so afterwards its log holds all sent before.
void sync(orb_base_t* device, int timeoutMs = 10000) {
    char* text = nullptr;
    ASSERT_EQ(pelix_RequestConfigAlloc(device, &text, timeoutMs), PELIX_OK);
    pelix_FreeString(text);
}

std::vector<WireFrame> framesIn(const std::vector<LogLine>& log) {
    std::vector<WireFrame> frames;
    for (const LogLine& line : log) {
        EXPECT_NE(line.type, "Invalid") << "a torn or corrupted transmission";
        if (line.isFrame()) {
            const auto frame = asFrame(line);
            EXPECT_TRUE(frame.has_value()) << line.text.substr(0, 80);
            if (frame) {
                frames.push_back(*frame);
            }
        }
    }
    return frames;
}

TEST(SerialLink, HangUpMidStreamEndsTheConnectionQuietlyAndAReconnectWorks) {
    TempDir dir;
    // The device takes the handshake and 30 frames, then goes away.
    auto first = std::make_unique<SimulatedDevice>(
        dir, "first", std::vector<std::string>{"--heartbeat-ms", "100", "--hangup-after", "31"});
    ASSERT_FALSE(first->path().empty());
    Handle device;
    ASSERT_EQ(pelix_Connect(device.get(), first->path().c_str()), PELIX_OK);
    DirectLed led = makeDirectLed(device.get(), 60);
    int frame = 0;

    const auto streamDeadline = Clock::now() + kWait;
    while (!first->process().waitExit(0ms)) {
        ASSERT_LT(Clock::now(), streamDeadline) << "the simulator did not hang up";
        sendFrame(led.get(), cometFrame(frame++ % 60));
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(first->process().waitExit(kWait), 0) << first->process().err();

    // The port sees the hang-up at once, but only the missing heartbeats end
    // the connection; meanwhile frames keep going to the dead port, and
    // neither they nor the port's reader may spin.
    const auto hungUp = Clock::now();
    const double cpuBefore = processCpuSeconds();
    while (pelix_IsConnected(device.get())) {
        ASSERT_LT(Clock::now(), hungUp + kHeartbeatWindow + kWait) << "still connected";
        sendFrame(led.get(), cometFrame(frame++ % 60));
        std::this_thread::sleep_for(20ms);
    }
    const double elapsed = secondsSince(hungUp);
    const double cpu = processCpuSeconds() - cpuBefore;
    EXPECT_LT(elapsed, std::chrono::duration<double>(kHeartbeatWindow).count() + 1.5);
    EXPECT_LT(cpu, 0.25 * elapsed) << cpu << " s of processor time in " << elapsed << " s";
    EXPECT_FALSE(pelix_GetCurrentStatus(device.get()).connected);
    EXPECT_EQ(pelix_SetColor(device.get(), "strip", pelix_color{1, 2, 3}), PELIX_ERR_NOT_CONNECTED);
    EXPECT_EQ(sendFrame(led.get(), cometFrame(0)), PELIX_ERR_NOT_CONNECTED);

    // What arrived before the hang-up arrived whole.
    const std::vector<LogLine> before = first->log();
    ASSERT_EQ(before.size(), 31u) << first->logText();
    EXPECT_EQ(before[0].text, "Request 0 - 02");
    const std::vector<Bytes> shown = shownFrames(framesIn(before));
    ASSERT_EQ(shown.size(), 30u);
    for (std::size_t f = 0; f < shown.size(); ++f) {
        EXPECT_EQ(hex(shown[f]), hex(cometFrame(static_cast<int>(f)))) << "frame " << f;
    }
    first.reset();

    // A new device on a new terminal; the stream starts over with a full frame.
    SimulatedDevice second(dir, "second");
    ASSERT_FALSE(second.path().empty());
    ASSERT_EQ(pelix_Connect(device.get(), second.path().c_str()), PELIX_OK);
    EXPECT_TRUE(pelix_IsConnected(device.get()));
    pelix_DirectLEDReset(led.get());
    EXPECT_EQ(sendFrame(led.get(), cometFrame(7)), PELIX_OK);
    EXPECT_EQ(pelix_SetColor(device.get(), "strip", pelix_color{1, 2, 3}), PELIX_OK);
    sync(device.get());
    const std::vector<LogLine> after = second.log();
    ASSERT_EQ(after.size(), 4u) << second.logText();
    EXPECT_EQ(after[0].text, "Request 0 - 02");
    EXPECT_EQ(after[1].text, "Command 1.10 0x218a 8a21b40000" + hex(cometFrame(7)));
    EXPECT_EQ(after[2].text, "Command 1.2 0x218a 8a21010203");
    EXPECT_EQ(after[3].text, "Request 13 - -");
}

// Standard output goes to a temporary file while the object lives. The test
// framework writes there too, so a test checks nothing until it is gone.
class StdoutToFile {
  public:
    StdoutToFile() {
        std::fflush(stdout);
        file_ = std::tmpfile();
        saved_ = dup(STDOUT_FILENO);
        if (file_ == nullptr || saved_ < 0 || dup2(fileno(file_), STDOUT_FILENO) < 0) {
            std::abort();  // nowhere to report it: standard output may be gone
        }
    }
    ~StdoutToFile() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        std::fclose(file_);
    }
    StdoutToFile(const StdoutToFile&) = delete;
    StdoutToFile& operator=(const StdoutToFile&) = delete;

    // The lines written so far.
    std::vector<std::string> lines() {
        std::fflush(stdout);
        std::string text;
        char buffer[4096];
        std::rewind(file_);
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) {
            text.append(buffer, n);
        }
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
        }
        return out;
    }

  private:
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

std::vector<std::string> linesWith(const std::vector<std::string>& lines, const std::string& part) {
    std::vector<std::string> out;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(out),
                 [&](const std::string& line) { return line.find(part) != std::string::npos; });
    return out;
}

void kill(SimulatedDevice& device) {
    ASSERT_TRUE(device.process().signal(SIGKILL));
    ASSERT_EQ(device.process().waitExit(kWait), -SIGKILL);
}

// The device's process is killed: the terminal hangs up and every write to
// it fails, while the device still counts as connected until its heartbeats
// are missed. What the library leaves in its log then: one line for the run
// of commands that did not go out, however long, and a second once a
// command went out and the next failed; a request says it was not sent.
TEST(SerialLink, KilledDeviceLeavesOneLinePerRunOfFailedCommands) {
    const std::string commandLine =
        "[  Pelix   ] ERROR - TransmissionPortListener: Command not sent: write failed or "
        "refused. Further failed commands are not logged until one is sent";
    constexpr int kCommands = 1000;
    TempDir dir;
    auto first = std::make_unique<SimulatedDevice>(
        dir, "first", std::vector<std::string>{"--heartbeat-ms", "100"});
    ASSERT_FALSE(first->path().empty());
    Handle device;
    ASSERT_EQ(pelix_Connect(device.get(), first->path().c_str()), PELIX_OK);
    DirectLed led = makeDirectLed(device.get(), 60);
    kill(*first);

    std::vector<pelix_error> colours;
    pelix_error frame = PELIX_OK;
    pelix_error config = PELIX_OK;
    std::chrono::duration<double> configTook{};
    std::vector<std::string> lines;
    {
        StdoutToFile out;
        for (int i = 0; i < kCommands; ++i) {
            colours.push_back(pelix_SetColor(device.get(), "strip", pelix_color{1, 2, 3}));
        }
        frame = sendFrame(led.get(), cometFrame(0));
        char* text = nullptr;
        const auto start = Clock::now();
        config = pelix_RequestConfigAlloc(device.get(), &text, 10000);
        configTook = Clock::now() - start;
        pelix_FreeString(text);
        lines = out.lines();
    }
    EXPECT_EQ(std::count(colours.begin(), colours.end(), PELIX_OK), kCommands)
        << "commands still answer 0";
    EXPECT_EQ(frame, PELIX_ERR_IO) << "the writes failed";
    EXPECT_EQ(config, PELIX_ERR_TIMEOUT);
    EXPECT_LT(configTook.count(), 5.0) << "no wait for an answer that cannot come";
    EXPECT_EQ(linesWith(lines, "Command not sent"), std::vector<std::string>{commandLine});
    const auto requestLines = linesWith(lines, "TransmissionPortListener: Request");
    ASSERT_EQ(requestLines.size(), 1u);
    EXPECT_EQ(requestLines[0].rfind(
                  "[  Pelix   ] ERROR - TransmissionPortListener: Request not sent: write "
                  "failed. Request ID: ",
                  0),
              0u)
        << requestLines[0];
    first.reset();

    // A new device: a command goes out whole, which ends the run; killed in
    // its turn, the next failures log a line again.
    SimulatedDevice second(dir, "second", {"--heartbeat-ms", "100"});
    ASSERT_FALSE(second.path().empty());
    ASSERT_EQ(pelix_Connect(device.get(), second.path().c_str()), PELIX_OK);
    EXPECT_EQ(pelix_SetColor(device.get(), "strip", pelix_color{4, 5, 6}), PELIX_OK);
    sync(device.get());
    const std::vector<LogLine> received = second.log();
    ASSERT_EQ(received.size(), 3u) << second.logText();
    EXPECT_EQ(received[1].text, "Command 1.2 0x218a 8a21040506");
    kill(second);
    {
        StdoutToFile out;
        colours.clear();
        for (int i = 0; i < kCommands; ++i) {
            colours.push_back(pelix_SetColor(device.get(), "strip", pelix_color{1, 2, 3}));
        }
        lines = out.lines();
    }
    EXPECT_EQ(std::count(colours.begin(), colours.end(), PELIX_OK), kCommands);
    EXPECT_EQ(linesWith(lines, "Command not sent"), std::vector<std::string>{commandLine});
}

TEST(SerialLink, SlowReaderGetsEveryFrameWholeWhileTwoThreadsSend) {
    TempDir dir;
    // Far slower than the host writes, so the terminal's buffer fills and
    // the port's writes go out in pieces. A pseudo-terminal wakes a writer
    // waiting for room only once the reader has drained most of its buffer
    // (some 10 KB), which this device must do well within the port's 1 s
    // stall limit also on a loaded machine: it reads 2 KB at a time.
    SimulatedDevice device(dir, "slow", {"--read-delay-ms", "1", "--read-chunk", "2048"});
    ASSERT_FALSE(device.path().empty());
    Handle handle;
    ASSERT_EQ(pelix_Connect(handle.get(), device.path().c_str()), PELIX_OK);

    // 300 LEDs: each frame spans several packets.
    constexpr std::size_t kLeds = 300;
    constexpr int kFrames = 120;
    constexpr int kColours = 120;
    auto pattern = [](int f) {
        Bytes frame(kLeds * 3);
        for (std::size_t i = 0; i < frame.size(); ++i) {
            frame[i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(f) * 13);
        }
        return frame;
    };
    DirectLed led = makeDirectLed(handle.get(), kLeds);
    std::thread colours([&] {
        for (int k = 0; k < kColours; ++k) {
            const auto v = static_cast<std::uint8_t>(k);
            EXPECT_EQ(pelix_SetColor(handle.get(), "ring", pelix_color{v, 0x55, 0xAA}), PELIX_OK);
        }
    });
    for (int f = 0; f < kFrames; ++f) {
        EXPECT_EQ(sendFrame(led.get(), pattern(f)), PELIX_OK);
    }
    colours.join();
    sync(handle.get(), static_cast<int>(kWait.count()));

    const std::vector<LogLine> log = device.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().text, "Request 0 - 02");
    EXPECT_EQ(log.back().text, "Request 13 - -");
    const std::vector<WireFrame> frames = framesIn(log);
    const std::vector<Bytes> shown = shownFrames(frames);
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(kFrames));
    for (int f = 0; f < kFrames; ++f) {
        EXPECT_EQ(frames[f].delta, f != 0);
        EXPECT_EQ(hex(shown[f]), hex(pattern(f))) << "frame " << f;
    }
    std::vector<std::string> colourLines;
    for (const LogLine& line : log) {
        if (line.subtype == "1.2") {
            colourLines.push_back(line.text);
        }
    }
    ASSERT_EQ(colourLines.size(), static_cast<std::size_t>(kColours));
    for (int k = 0; k < kColours; ++k) {
        EXPECT_EQ(colourLines[k],
                  "Command 1.2 0x4bd1 d14b" + hex({static_cast<std::uint8_t>(k)}) + "55aa");
    }
    EXPECT_EQ(log.size(), 2u + kFrames + kColours);
}

// A frame of the stalling-device test: its number in the first 4 bytes, then
// bytes that change with it, so no delta compresses and a frame rebuilt on
// the wrong base shows.
Bytes numberedFrame(std::uint32_t k, std::size_t size) {
    Bytes frame(size);
    std::uint32_t x = k * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        frame[i] = static_cast<std::uint8_t>(x >> 24);
    }
    for (std::size_t b = 0; b < 4; ++b) {
        frame[b] = static_cast<std::uint8_t>(k >> (8 * b));
    }
    return frame;
}

// The device reads nothing for 1.5 s at a time, longer than a write waits for
// room, so writes give up in the middle of frames. The cut frames are lost,
// and they must cost nothing more: the updates concerned answer 5, the next
// frame goes out whole, the device never joins a cut frame to the next one,
// and a request keeps its own time-out however long the sends before it wait.
TEST(SerialLink, DeviceThatStopsReadingLosesOnlyTheCutFrames) {
    TempDir dir;
    // Three reads (the handshake's first) each followed by 1.5 s of nothing,
    // and each taking room for about one packet; then the device reads at
    // full speed again.
    SimulatedDevice device(
        dir, "stalling",
        {"--read-delay-ms", "1500", "--read-delay-count", "3", "--read-chunk", "256"});
    ASSERT_FALSE(device.path().empty());
    Handle handle;
    ASSERT_EQ(pelix_Connect(handle.get(), device.path().c_str()), PELIX_OK);

    // 3000 bytes a frame: 13 packets, several frames fill the terminal.
    constexpr std::size_t kLeds = 1000;
    constexpr std::size_t kFrameBytes = kLeds * 3;
    DirectLed led = makeDirectLed(handle.get(), kLeds);
    std::vector<pelix_error> results;  // by frame number; the streamer's until joined
    std::atomic<std::size_t> sent{0};
    std::atomic<int> failures{0};
    std::atomic<int> sentSinceFailure{0};
    std::atomic<bool> stop{false};
    // When the update under way began, for telling a stalled one.
    std::atomic<Clock::rep> updateStart{Clock::now().time_since_epoch().count()};
    std::thread streamer([&] {
        for (std::uint32_t k = 0; !stop; ++k) {
            const Bytes frame = numberedFrame(k, kFrameBytes);
            updateStart = Clock::now().time_since_epoch().count();
            const pelix_error result = sendFrame(led.get(), frame);
            results.push_back(result);
            if (result == PELIX_OK) {
                ++sentSinceFailure;
            } else {
                ++failures;
                sentSinceFailure = 0;
            }
            ++sent;
        }
    });

    // A request while a frame waits for room in front of it.
    ASSERT_TRUE(waitUntil(
        [&] {
            const Clock::time_point began{Clock::duration{updateStart.load()}};
            return Clock::now() - began > 300ms;
        },
        kWait));
    const auto start = Clock::now();
    size_t size = 0;
    pelix_RequestConfig(handle.get(), nullptr, &size, 1000);
    const double took = secondsSince(start);
    EXPECT_LT(took, 2.5) << "a 1000 ms request took " << took << " s";
    // Until the device reads again and frames go through after a failure.
    const bool recovered = waitUntil([&] { return failures > 0 && sentSinceFailure >= 3; }, 20s);
    stop = true;
    streamer.join();
    ASSERT_TRUE(recovered) << failures << " of " << results.size()
                           << " updates reported a failure while the device did not read";
    sync(handle.get(), static_cast<int>(kWait.count()));

    // Rebuild what the device shows, frame by frame, as it undoes each delta
    // against the frame it has.
    std::optional<Bytes> shown;
    std::vector<std::uint32_t> numbers;
    int rebuilt = 0;
    int wrong = 0;
    int malformed = 0;
    for (const LogLine& line : device.log()) {
        const auto frame = asFrame(line);
        if (!frame) {
            malformed += line.isFrame() ? 1 : 0;
            continue;
        }
        ASSERT_EQ(frame->data.size(), kFrameBytes);
        if (!frame->delta) {
            shown = frame->data;
        } else if (!shown) {
            ++wrong;  // a delta against nothing
            continue;
        } else {
            for (std::size_t i = 0; i < kFrameBytes; ++i) {
                (*shown)[i] ^= frame->data[i];
            }
        }
        ++rebuilt;
        const std::uint32_t k = static_cast<std::uint32_t>((*shown)[0] | (*shown)[1] << 8 |
                                                           (*shown)[2] << 16 | (*shown)[3] << 24);
        if (k >= results.size() || *shown != numberedFrame(k, kFrameBytes)) {
            ++wrong;
        } else {
            numbers.push_back(k);
        }
    }
    EXPECT_EQ(malformed, 0) << "frames that arrived with the wrong length";
    EXPECT_EQ(wrong, 0) << wrong << " of " << rebuilt << " frames rebuilt wrong";
    // Every update that answered 0 reached the device, in order.
    std::vector<std::uint32_t> answeredOk;
    for (std::uint32_t k = 0; k < results.size(); ++k) {
        EXPECT_TRUE(results[k] == PELIX_OK || results[k] == PELIX_ERR_IO) << results[k];
        if (results[k] == PELIX_OK) {
            answeredOk.push_back(k);
        }
    }
    std::vector<std::uint32_t> okShown;
    std::copy_if(numbers.begin(), numbers.end(), std::back_inserter(okShown),
                 [&](std::uint32_t k) { return results[k] == PELIX_OK; });
    EXPECT_EQ(okShown, answeredOk);
}

struct LastCommandsCase {
    const char* name;
    void (*end)(Handle& handle);
};

// A short program's end: many commands, each answered 0, then at once a
// destroy or a disconnect, against a device that reads steadily but takes
// a while for all of it. The teardown lets the device take what is queued,
// so every command arrives, in order.
TEST(SerialLink, TheLastCommandsBeforeATeardownAllArrive) {
    const LastCommandsCase cases[] = {
        {"destroy", [](Handle& h) { pelix_DestroyOrbline(h.get()); }},
        {"disconnect", [](Handle& h) { EXPECT_EQ(pelix_Disconnect(h.get()), PELIX_OK); }},
    };
    constexpr int kCommands = 1000;
    for (const LastCommandsCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // About 200 KB/s: the 25 KB of commands take longer than the
        // terminal's buffer lets them be written at once.
        SimulatedDevice device(dir, "reader", {"--read-delay-ms", "20", "--read-chunk", "4096"});
        ASSERT_FALSE(device.path().empty());
        Handle handle;
        ASSERT_EQ(pelix_Connect(handle.get(), device.path().c_str()), PELIX_OK);
        int answeredOk = 0;
        for (int i = 0; i < kCommands; ++i) {
            const auto v = static_cast<std::uint8_t>(i);
            answeredOk +=
                pelix_SetColor(handle.get(), "strip",
                               pelix_color{v, static_cast<std::uint8_t>(i >> 8), 7}) == PELIX_OK;
        }
        ASSERT_EQ(answeredOk, kCommands);
        const auto start = Clock::now();
        c.end(handle);
        const double took = secondsSince(start);
        EXPECT_LT(took, 5.0) << "the teardown took " << took << " s";

        EXPECT_TRUE(device.waitForLog(1 + kCommands, 10s))
            << "the device received " << device.log().size() - 1 << " of " << kCommands;
        const std::vector<LogLine> log = device.log();
        EXPECT_EQ(log.size(), 1u + kCommands);
        for (int i = 0; i < kCommands && 1u + i < log.size(); ++i) {
            const auto v = static_cast<std::uint8_t>(i);
            ASSERT_EQ(log[1 + i].text,
                      "Command 1.2 0x218a 8a21" + hex({v, static_cast<std::uint8_t>(i >> 8), 7}))
                << "command " << i;
        }
    }
}

}  // namespace serial_link_public_test
}  // namespace pelix::test::e2e
