// A cancellation while the listener's write has stalled, as the built-in port's
// does for a device that stopped reading: the write is interrupted, the send
// and the request waiting behind it give up at once, and so does every later
// send until the write callback is replaced.

#include <gtest/gtest.h>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "device/TransmissionPortListener.hpp"
#include "support/LogCapture.hpp"
#include "support/ProcessProbes.hpp"
#include "support/WaitUntil.hpp"

namespace {

using namespace std::chrono_literals;
using pelix::internal::IPelixTransmissionHandler;
using pelix::internal::TransmissionPortListener;
using pelix::internal::Response::Response;
using pelix::test::LogCapture;
using pelix::test::waitUntil;
using Clock = std::chrono::steady_clock;

class NullHandler : public IPelixTransmissionHandler {
  public:
    void HandleEvent(const pelix::internal::Eventing::Event&) override {}
    void HandleTransmission(const pelix::internal::Transmission::Transmission&) override {}
};

// A write that, once armed, waits until it is interrupted and then reports
// the frame as not written.
class StallingWrite {
  public:
    void arm() {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = true;
    }
    bool write() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++writes_;
        if (!armed_) {
            return true;
        }
        ++stalled_;
        changed_.wait(lock, [&] { return interrupted_; });
        return false;
    }
    void interrupt() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            interrupted_ = true;
            ++interrupts_;
        }
        changed_.notify_all();
    }
    int writes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return writes_;
    }
    int stalled() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return stalled_;
    }
    int interrupts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return interrupts_;
    }

    // Wires it to the listener, interrupt included.
    void wire(TransmissionPortListener& listener) {
        listener.setReportingWriteCallback(
            [this](const std::uint8_t*, std::size_t, TransmissionPortListener::Deadline) {
                return write();
            },
            [this] { interrupt(); });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool interrupted_ = false;
    int writes_ = 0;
    int stalled_ = 0;
    int interrupts_ = 0;
};

const std::uint8_t kRaw[] = {1, 2, 3, 4};

struct CancelCase {
    const char* name;
    const char* reason;
    bool forGood;
};

void PrintTo(const CancelCase& c, std::ostream* os) {
    *os << c.name;
}

class CancelledWhileAWriteStalls : public ::testing::TestWithParam<CancelCase> {};

INSTANTIATE_TEST_SUITE_P(Cancellations, CancelledWhileAWriteStalls,
                         ::testing::Values(CancelCase{"ForNow", "disconnected", false},
                                           CancelCase{"ForGood", "destroyed", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(CancelledWhileAWriteStalls, EverySendEndsAtOnce) {
    const CancelCase& c = GetParam();
    LogCapture log;
    NullHandler handler;
    TransmissionPortListener listener(handler);
    StallingWrite stalling;
    stalling.wire(listener);
    listener.Init();
    stalling.arm();

    std::future<bool> writing =
        std::async(std::launch::async, [&] { return listener.SendRawCommand(kRaw, sizeof kRaw); });
    ASSERT_TRUE(waitUntil([&] { return stalling.stalled() == 1; }));
    std::atomic<pid_t> senderId{0};
    std::atomic<pid_t> requesterId{0};
    std::future<bool> behind = std::async(std::launch::async, [&] {
        senderId = pelix::test::currentThreadId();
        return listener.SendRawCommand(kRaw, sizeof kRaw);
    });
    std::future<std::optional<Response>> request = std::async(std::launch::async, [&] {
        requesterId = pelix::test::currentThreadId();
        pelix::internal::Request::Request r;
        r.type = pelix::internal::Request::RequestType::Status;
        return listener.SendRequest(r, 20000);
    });
    // Both wait for the send lock.
    EXPECT_TRUE(waitUntil([&] {
        return senderId != 0 && requesterId != 0 && pelix::test::threadSleeps(senderId) &&
               pelix::test::threadSleeps(requesterId);
    }));

    const Clock::time_point start = Clock::now();
    listener.CancelRequests(c.reason, c.forGood);
    const auto ready = [](const auto& future) {
        return future.wait_for(0s) == std::future_status::ready;
    };
    const bool ended =
        waitUntil([&] { return ready(writing) && ready(behind) && ready(request); }, 5s);
    const Clock::duration took = Clock::now() - start;
    if (!ended) {
        stalling.interrupt();  // so that the calls can end and the test with them
    }
    ASSERT_TRUE(ended) << "a send or request went on after the cancellation";
    // Left to themselves they would go on for as long as the write stalls and
    // for the request's 20 s: a few seconds show that they did not.
    EXPECT_LT(took, 3s);
    EXPECT_FALSE(writing.get());
    EXPECT_FALSE(behind.get());
    EXPECT_FALSE(request.get().has_value());
    EXPECT_TRUE(log.contains(std::string("Request cancelled: ") + c.reason));
    EXPECT_EQ(stalling.interrupts(), 1);
    EXPECT_EQ(stalling.writes(), 1) << "only the stalled write reached the stream";

    // Refused at once, without a write.
    EXPECT_FALSE(listener.SendRawCommand(kRaw, sizeof kRaw));
    EXPECT_EQ(stalling.writes(), 1);

    // A new write callback opens the gate again, unless it closed for good;
    // the interrupt it replaced is not called any more.
    StallingWrite next;
    next.wire(listener);
    EXPECT_EQ(listener.SendRawCommand(kRaw, sizeof kRaw), !c.forGood);
    EXPECT_EQ(next.writes(), c.forGood ? 0 : 1);
    listener.CancelRequests("again", false);
    EXPECT_EQ(stalling.interrupts(), 1);
    EXPECT_EQ(next.interrupts(), 1);
}

}  // namespace
