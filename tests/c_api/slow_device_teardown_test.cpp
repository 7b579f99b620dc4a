// A disconnect, destroy or replacing connect while the built-in port waits for
// room on a device that reads slowly: the frame being written gives up, the
// frames behind it are refused, a request waiting to send ends, and the
// teardown itself returns, all promptly; and the device, left with the head
// of the cut frame, still shakes hands with the next connect.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pelix/managers.hpp"
#include "pelix/pelix.h"
#include "support/LogCapture.hpp"
#include "support/ProcessProbes.hpp"
#include "support/PtyDevice.hpp"
#include "support/StreamCapture.hpp"
#include "support/WaitUntil.hpp"

namespace slow_device_teardown_test {

using namespace std::chrono_literals;
using pelix::test::LogCapture;
using pelix::test::PtyDevice;
using pelix::test::StderrCapture;
using pelix::test::waitUntil;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kLeds = 1358;  // the largest frame: about 4 KB on the wire
constexpr std::uint32_t kLongRequestMs = 20000;
// What the teardown and every call it ends may take: a few seconds, against
// the request's 20 s, so that a loaded machine does not fail a teardown that
// is not stuck.
constexpr auto kPrompt = 3s;
// A write waiting for room gives up by itself only a second after it began
// to wait (the port's stall limit), and in that time this device does not
// read enough to let it go on: a frame that ends sooner after it began was
// ended by the teardown, if the teardown began early enough in its wait.
constexpr auto kGivesUpByItself = 900ms;
constexpr auto kEarlyInItsWait = 300ms;

// One call of the streamer.
struct FrameCall {
    std::size_t index;
    Clock::time_point start;
    Clock::time_point end;
    int result;
};

// Streams full frames of the largest size to one zone on a thread of its own,
// one after another, and records every call.
class FrameStreamer {
  public:
    explicit FrameStreamer(pelix_direct_led_impl* led) : led_(led), thread_([this] { run(); }) {}
    ~FrameStreamer() { stop(); }
    FrameStreamer(const FrameStreamer&) = delete;
    FrameStreamer& operator=(const FrameStreamer&) = delete;

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        stopped_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // The call under way, if any (its end and result not yet known).
    std::optional<FrameCall> current() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return current_;
    }
    std::vector<FrameCall> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

  private:
    void run() {
        std::vector<std::uint8_t> rgb(3 * kLeds);
        for (std::size_t index = 0; !stop_; ++index) {
            // No two neighbouring bytes alike, so the frame is not compressed.
            for (std::size_t i = 0; i < rgb.size(); ++i) {
                rgb[i] = static_cast<std::uint8_t>(i * 7 + index * 3 + 1);
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                current_ = FrameCall{index, Clock::now(), {}, -1};
            }
            const int result = pelix_DirectLEDForceFullUpdateRaw(led_, rgb.data(), rgb.size());
            const Clock::time_point end = Clock::now();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                FrameCall call = *current_;
                call.end = end;
                call.result = result;
                calls_.push_back(call);
                current_.reset();
            }
            if (result != PELIX_OK) {
                // After a failed frame the next one waits for the stop, for
                // at most 1 ms (the streaming application's pace, so that it
                // does not spin); a stop ends the wait at once.
                std::unique_lock<std::mutex> lock(mutex_);
                stopped_.wait_for(lock, 1ms, [this] { return stop_.load(); });
            }
        }
    }

    pelix_direct_led_impl* led_;
    mutable std::mutex mutex_;
    std::optional<FrameCall> current_;
    std::vector<FrameCall> calls_;
    std::condition_variable stopped_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A replacing connect to a port that does not open ends the old stream's
// sends as any other does: they end when the connect begins, not once its
// port is open.
enum class Teardown { Disconnect, Destroy, Reconnect, ReconnectUnopened };

struct TeardownCase {
    const char* name;
    Teardown teardown;
    const char* reason;          // in the request's log line
    std::set<int> laterResults;  // of the frames begun once the teardown began
};

void PrintTo(const TeardownCase& c, std::ostream* os) {
    *os << c.name;
}

class TeardownBehindASlowDevice : public ::testing::TestWithParam<TeardownCase> {};

INSTANTIATE_TEST_SUITE_P(
    Teardowns, TeardownBehindASlowDevice,
    ::testing::Values(
        // Refused at the gate, then not connected.
        TeardownCase{"Disconnect",
                     Teardown::Disconnect,
                     "disconnected",
                     {PELIX_ERR_IO, PELIX_ERR_NOT_CONNECTED}},
        TeardownCase{
            "Destroy", Teardown::Destroy, "destroyed", {PELIX_ERR_IO, PELIX_ERR_INVALID_HANDLE}},
        // And whole once the new device has shaken hands.
        TeardownCase{"Reconnect",
                     Teardown::Reconnect,
                     "reconnecting",
                     {PELIX_ERR_IO, PELIX_ERR_NOT_CONNECTED, PELIX_OK}},
        // And the handle is left disconnected.
        TeardownCase{"ReconnectUnopened",
                     Teardown::ReconnectUnopened,
                     "reconnecting",
                     {PELIX_ERR_IO, PELIX_ERR_NOT_CONNECTED}}),
    [](const auto& info) { return std::string(info.param.name); });

// Destroys the handle when the test ends, however it ends (nothing for an
// empty one), and then the direct-LED object.
struct DeviceAndFrames {
    orb_base_t handle{};
    pelix_direct_led_impl* led = nullptr;
    ~DeviceAndFrames() {
        pelix_DestroyOrbline(&handle);
        pelix_DirectLEDDestroy(led);
    }
};

std::int64_t ms(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

TEST_P(TeardownBehindASlowDevice, EveryCallEndsPromptly) {
    const TeardownCase& c = GetParam();
    LogCapture log;
    PtyDevice slow;
    PtyDevice next;
    DeviceAndFrames device;
    orb_base_t& handle = device.handle;
    ASSERT_EQ(pelix_CreateOrbline(&handle), PELIX_OK);
    ASSERT_EQ(pelix_Connect(&handle, slow.path().c_str()), PELIX_OK);
    slow.readSlowly(256, 300ms);
    pelix::managers::ConfigManager config(&handle);
    ASSERT_EQ(pelix_DirectLEDCreate(&handle, "strip", kLeds, 0, &device.led), PELIX_OK);

    std::atomic<pid_t> requester{0};
    std::atomic<int> requestResult{-1};
    std::atomic<Clock::rep> requestEnded{0};
    FrameStreamer streamer(device.led);
    // Once the port's buffer is full every frame waits for room; the
    // teardown starts just after one began to wait.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto call = streamer.current();
            return call && Clock::now() - call->start > 300ms;
        },
        30s))
        << "the frames never met a full buffer";
    const std::size_t stalled = streamer.current() ? streamer.current()->index : 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto call = streamer.current();
            return call && call->index > stalled && Clock::now() - call->start > 20ms;
        },
        10s));

    std::future<void> request = std::async(std::launch::async, [&] {
        requester = pelix::test::currentThreadId();
        std::string text;
        requestResult = config.RequestConfig(text, kLongRequestMs);
        requestEnded = Clock::now().time_since_epoch().count();
    });
    // Waiting for the send lock, which the frame holds.
    EXPECT_TRUE(waitUntil([&] { return requester != 0 && pelix::test::threadSleeps(requester); }));

    const Clock::time_point began = Clock::now();
    switch (c.teardown) {
        case Teardown::Disconnect:
            EXPECT_EQ(pelix_Disconnect(&handle), PELIX_OK);
            break;
        case Teardown::Destroy:
            pelix_DestroyOrbline(&handle);
            break;
        case Teardown::Reconnect:
            EXPECT_EQ(pelix_Connect(&handle, next.path().c_str()), PELIX_OK);
            break;
        case Teardown::ReconnectUnopened: {
            const StderrCapture quiet;  // the port's failure line
            EXPECT_EQ(pelix_Connect(&handle, "/nonexistent/pelix-port"), PELIX_ERR_IO);
            break;
        }
    }
    const Clock::duration took = Clock::now() - began;
    if (c.teardown == Teardown::ReconnectUnopened) {
        EXPECT_FALSE(pelix_IsConnected(&handle));
    }
    if (c.teardown == Teardown::Reconnect) {
        const Clock::time_point connected = Clock::now();
        EXPECT_TRUE(waitUntil([&] {
            for (const FrameCall& call : streamer.calls()) {
                if (call.start > connected && call.result == PELIX_OK) {
                    return true;
                }
            }
            return false;
        })) << "no frame went out whole to the new device";
    }
    streamer.stop();
    ASSERT_EQ(request.wait_for(30s), std::future_status::ready);

    EXPECT_LT(took, kPrompt) << "the teardown took " << ms(took) << " ms";
    EXPECT_EQ(requestResult, PELIX_ERR_TIMEOUT);
    const Clock::time_point requestEnd{Clock::duration(requestEnded.load())};
    EXPECT_LT(requestEnd - began, kPrompt)
        << "the request ended " << ms(requestEnd - began) << " ms after the teardown began";
    // A reconnect lets the old stream go in two steps, its own cancellation
    // and then the disconnect's: a request that reached the table between
    // them (the probe above sees any sleep) is ended by the second.
    const bool reconnect =
        c.teardown == Teardown::Reconnect || c.teardown == Teardown::ReconnectUnopened;
    EXPECT_TRUE(log.contains(std::string("Request cancelled: ") + c.reason) ||
                (reconnect && log.contains("Request cancelled: disconnected")));

    bool sawInFlight = false;
    for (const FrameCall& call : streamer.calls()) {
        SCOPED_TRACE("frame " + std::to_string(call.index));
        if (call.start < began && call.end >= began) {
            sawInFlight = true;
            EXPECT_EQ(call.result, PELIX_ERR_IO);
            EXPECT_LT(call.end - began, kPrompt)
                << "the frame under way ended " << ms(call.end - began)
                << " ms after the teardown began";
            if (began - call.start < kEarlyInItsWait) {
                EXPECT_LT(call.end - call.start, kGivesUpByItself)
                    << "the frame under way took " << ms(call.end - call.start)
                    << " ms, as long as it waits by itself";
            }
        } else if (call.start >= began) {
            EXPECT_EQ(c.laterResults.count(call.result), 1u) << "answered " << call.result;
            EXPECT_LT(call.end - call.start, kPrompt)
                << "a later frame took " << ms(call.end - call.start) << " ms";
        }
    }
    EXPECT_TRUE(sawInFlight) << "the frame had given up before the teardown began";

    // The slow device got the head of the frame that the teardown cut. Read
    // at full speed now, it still shakes hands with the next connect: the
    // cut frame ends at the connect's first byte and is not joined to the
    // handshake.
    slow.readSlowly(4096, 0ms);
    if (c.teardown == Teardown::Destroy) {
        ASSERT_EQ(pelix_CreateOrbline(&handle), PELIX_OK);
    }
    EXPECT_EQ(pelix_Connect(&handle, slow.path().c_str()), PELIX_OK);
}

}  // namespace slow_device_teardown_test
