// The public path, measured as an application sees it: the shared library
// through its exported functions only.
//
// - host CPU per colour command (C function and C++ class) and per
//   direct-LED frame of 300 LEDs, on a device connected over an in-memory
//   byte stream that discards what it gets;
// - events per second through the receive path into pelix_GetEvents;
// - a configuration request round trip over a pseudo-terminal against the
//   device simulator, beside a raw pseudo-terminal ping-pong of the same byte
//   counts with the same threads (a writer, a reader thread, an echo thread).
//
// Absolute times move with the load of the machine; each figure is therefore
// set beside a baseline in the table printed at the end: the wire time of
// the bytes the call put on the wire at 230400 baud (counted in the same
// run), or the raw ping-pong measured in the same run. With
// --benchmark_format=json the JSON goes to standard output and the table to
// standard error.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pelix/device.hpp"
#include "pelix/pelix.h"
#include "support/MemoryLink.hpp"
#include "support/PtyPair.hpp"

namespace {

using pelix::test::Bytes;
using pelix::test::MemoryLink;
using pelix::test::TransmissionType;

constexpr double kWireBaud = 230400;
constexpr double kBitsPerByte = 10;  // 8N1
constexpr std::size_t kLeds = 300;
constexpr int kEventBatch = 64;
constexpr std::size_t kSerialReadSize = 512;  // what the built-in port reads at a time
constexpr std::uint8_t kConfigRequest = 13;

double wireSeconds(double bytes) {
    return bytes * kBitsPerByte / kWireBaud;
}

Bytes heartbeatFrames() {
    return pelix::test::encodeTransmission(
        TransmissionType::Event,
        pelix::test::eventPayload(PELIX_EVENT_HEARTBEAT, {PELIX_STATUS_ACTIVE, 1, 1, 0}));
}

// ---- A handle on an in-memory link ----

class LinkedDevice {
  public:
    bool connect() {
        if (pelix_CreateOrbline(&handle) != PELIX_OK) {
            return false;
        }
        const pelix_serial_io io = link.table();
        connected_ = pelix_ConnectIO_internal(&handle, &io) == PELIX_OK;
        lastHeartbeat_ = std::chrono::steady_clock::now();
        return connected_;
    }

    ~LinkedDevice() { pelix_DestroyOrbline(&handle); }

    // The device counts as connected for 5 s after a heartbeat: one now and
    // then, a cost spread over many thousands of calls.
    void keepAlive() {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastHeartbeat_ > std::chrono::seconds(1)) {
            link.deliver(heartbeat_);
            lastHeartbeat_ = now;
        }
    }

    bool connected() const { return connected_; }

    // Answers configuration requests with text; the answer's bytes on the wire.
    void answerWith(const Bytes& text) {
        link.keepDecoding(true);
        answerBytes = pelix::test::encodeTransmission(
                          TransmissionType::Response,
                          pelix::test::responsePayload(kConfigRequest, 0x11223344, text))
                          .size();
        link.answerConfig([text](std::uint32_t) { return std::optional<Bytes>(text); });
    }

    MemoryLink link;
    std::size_t answerBytes = 0;
    orb_base_t handle{};

  private:
    bool connected_ = false;
    Bytes heartbeat_ = heartbeatFrames();
    std::chrono::steady_clock::time_point lastHeartbeat_;
};

LinkedDevice* linked = nullptr;
// A second one whose far end also answers configuration requests.
LinkedDevice* answering = nullptr;

// Bytes per iteration on the wire, as a counter the table reads.
void countWireBytes(benchmark::State& state, std::size_t before) {
    if (state.iterations() > 0) {
        state.counters["wire_bytes"] = static_cast<double>(linked->link.bytesWritten() - before) /
                                       static_cast<double>(state.iterations());
    }
}

void BM_SetColor(benchmark::State& state) {
    if (linked == nullptr) {
        state.SkipWithError("no connected handle");
        return;
    }
    const std::size_t before = linked->link.bytesWritten();
    std::uint32_t n = 0;
    for (auto _ : state) {
        const pelix_color color{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                0x40};
        if (pelix_SetColor(&linked->handle, "strip", color) != PELIX_OK) {
            state.SkipWithError("pelix_SetColor failed");
            break;
        }
        if ((++n & 1023) == 0) {
            linked->keepAlive();
        }
    }
    countWireBytes(state, before);
}

// ---- The same through the C++ class ----

class LinkedObject {
  public:
    bool connect() {
        lastHeartbeat_ = std::chrono::steady_clock::now();
        return device.Connect(link.table()) == PELIX_OK;
    }

    void keepAlive() {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastHeartbeat_ > std::chrono::seconds(1)) {
            link.deliver(heartbeat_);
            lastHeartbeat_ = now;
        }
    }

    MemoryLink link;  // outlives the device, which closes it
    pelix::device::Orbline device;

  private:
    Bytes heartbeat_ = heartbeatFrames();
    std::chrono::steady_clock::time_point lastHeartbeat_;
};

LinkedObject* linkedObject = nullptr;

void BM_CppSetColor(benchmark::State& state) {
    if (linkedObject == nullptr) {
        state.SkipWithError("no connected object");
        return;
    }
    const std::size_t before = linkedObject->link.bytesWritten();
    std::uint32_t n = 0;
    for (auto _ : state) {
        const pelix_color color{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                0x40};
        linkedObject->device.SetColor("strip", color);
        if ((++n & 1023) == 0) {
            linkedObject->keepAlive();
        }
    }
    // SetColor reports nothing: every call must have reached the wire.
    const std::size_t written = linkedObject->link.bytesWritten() - before;
    if (state.iterations() > 0 && written < static_cast<std::size_t>(state.iterations())) {
        state.SkipWithError("Orbline::SetColor sent nothing");
        return;
    }
    if (state.iterations() > 0) {
        state.counters["wire_bytes"] =
            static_cast<double>(written) / static_cast<double>(state.iterations());
    }
}

// Frames of a comet of 12 LEDs moving along the strip, one LED per frame:
// mostly dark, so a frame compresses well and a delta touches a few LEDs.
std::vector<Bytes> cometFrames() {
    std::vector<Bytes> frames(kLeds, Bytes(kLeds * 3, 0));
    for (std::size_t f = 0; f < kLeds; ++f) {
        for (std::size_t tail = 0; tail < 12; ++tail) {
            const std::size_t led = (f + kLeds - tail) % kLeds;
            const auto level = static_cast<std::uint8_t>(255 - tail * 20);
            frames[f][led * 3] = level;
            frames[f][led * 3 + 2] = static_cast<std::uint8_t>(level / 2);
        }
    }
    return frames;
}

// A rainbow turning along the strip: every LED lit and changing every frame,
// the case that neither compression nor deltas help.
std::vector<Bytes> rainbowFrames() {
    std::vector<Bytes> frames(kLeds, Bytes(kLeds * 3, 0));
    for (std::size_t f = 0; f < kLeds; ++f) {
        for (std::size_t led = 0; led < kLeds; ++led) {
            const std::size_t hue = ((led + f) % kLeds) * 765 / kLeds;  // 0..764
            const auto ramp = static_cast<std::uint8_t>(hue % 255);
            const auto down = static_cast<std::uint8_t>(255 - ramp);
            const std::size_t sector = hue / 255;
            std::uint8_t* rgb = &frames[f][led * 3];
            rgb[0] = sector == 0 ? down : sector == 2 ? ramp : 1;
            rgb[1] = sector == 0 ? ramp : sector == 1 ? down : 1;
            rgb[2] = sector == 1 ? ramp : sector == 2 ? down : 1;
        }
    }
    return frames;
}

void BM_DirectLED(benchmark::State& state, bool full, const std::vector<Bytes>* frames) {
    if (linked == nullptr) {
        state.SkipWithError("no connected handle");
        return;
    }
    pelix_direct_led_impl* led = nullptr;
    if (pelix_DirectLEDCreate(&linked->handle, "strip", kLeds, 0, &led) != PELIX_OK) {
        state.SkipWithError("pelix_DirectLEDCreate failed");
        return;
    }
    // The first frame goes out full either way; it is not timed.
    pelix_DirectLEDForceFullUpdateRaw(led, (*frames)[0].data(), (*frames)[0].size());
    const std::size_t before = linked->link.bytesWritten();
    std::size_t f = 1;
    for (auto _ : state) {
        const Bytes& frame = (*frames)[f];
        const pelix_error result =
            full ? pelix_DirectLEDForceFullUpdateRaw(led, frame.data(), frame.size())
                 : pelix_DirectLEDUpdateRaw(led, frame.data(), frame.size());
        if (result != PELIX_OK) {
            state.SkipWithError("direct-LED update failed");
            break;
        }
        if (++f == frames->size()) {
            f = 0;
            linked->keepAlive();
        }
    }
    countWireBytes(state, before);
    pelix_DirectLEDDestroy(led);
}

// Heartbeats and custom events with a short text, as the device sends them.
Bytes eventBatch() {
    Bytes batch;
    const Bytes text = {'b', 'u', 't', 't', 'o', 'n', ' ', '2'};
    for (int i = 0; i < kEventBatch; ++i) {
        const Bytes frames =
            i % 2 == 0 ? heartbeatFrames()
                       : pelix::test::encodeTransmission(
                             TransmissionType::Event,
                             pelix::test::eventPayload(PELIX_EVENT_CUSTOM,
                                                       {static_cast<std::uint8_t>(i), 1, 2}, text));
        batch.insert(batch.end(), frames.begin(), frames.end());
    }
    return batch;
}

void BM_Events(benchmark::State& state) {
    if (linked == nullptr) {
        state.SkipWithError("no connected handle");
        return;
    }
    static const Bytes batch = eventBatch();
    pelix_event events[kEventBatch];
    int count = 0;
    // Start from an empty store, so every call drains one batch.
    while (pelix_GetEvents(&linked->handle, events, kEventBatch, &count) == PELIX_OK && count > 0) {
    }
    for (auto _ : state) {
        for (std::size_t at = 0; at < batch.size(); at += kSerialReadSize) {
            linked->link.deliver(batch.data() + at, std::min(kSerialReadSize, batch.size() - at));
        }
        if (pelix_GetEvents(&linked->handle, events, kEventBatch, &count) != PELIX_OK ||
            count != kEventBatch) {
            state.SkipWithError("pelix_GetEvents did not return the batch");
            break;
        }
        benchmark::DoNotOptimize(events[kEventBatch - 1].type);
    }
    state.SetItemsProcessed(state.iterations() * kEventBatch);
    state.counters["wire_bytes"] = static_cast<double>(batch.size()) / kEventBatch;
}

// A configuration request answered inside the send, on this thread: the
// host CPU of one round trip without a terminal or a thread switch (the far
// end's decoding and encoding of the answer included).
void BM_ConfigInMemory(benchmark::State& state) {
    if (answering == nullptr) {
        state.SkipWithError("no connected handle");
        return;
    }
    const std::size_t before = answering->link.bytesWritten();
    for (auto _ : state) {
        std::size_t size = 0;
        if (pelix_RequestConfig(&answering->handle, nullptr, &size, 1000) != PELIX_OK) {
            state.SkipWithError("pelix_RequestConfig failed");
            break;
        }
    }
    if (state.iterations() > 0) {
        // Both ways: the request counted, the answer added.
        state.counters["wire_bytes"] =
            static_cast<double>(answering->link.bytesWritten() - before) /
                static_cast<double>(state.iterations()) +
            static_cast<double>(answering->answerBytes);
    }
}

// ---- Over a pseudo-terminal ----

// The device simulator in a process of its own, on a pseudo-terminal.
class SimulatorProcess {
  public:
    bool start() {
        int out[2];
        if (pipe(out) != 0) {
            return false;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execl(PELIX_SIMULATOR, PELIX_SIMULATOR, "--heartbeat-ms", "0",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        output_ = out[0];
        if (pid_ < 0) {
            return false;
        }
        // Its first line is the terminal's path.
        char c = 0;
        while (read(output_, &c, 1) == 1) {
            if (c == '\n') {
                return !path_.empty();
            }
            path_ += c;
        }
        return false;
    }

    ~SimulatorProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) {
            close(output_);
        }
    }

    const std::string& path() const { return path_; }

  private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string path_;
};

// A handle connected to a simulator by its path, and the configuration text
// the simulator answers with.
class SimulatorDevice {
  public:
    bool start() {
        if (!process_.start() || pelix_CreateOrbline(&handle) != PELIX_OK ||
            pelix_Connect(&handle, process_.path().c_str()) != PELIX_OK) {
            return false;
        }
        std::size_t size = 0;
        if (pelix_RequestConfig(&handle, nullptr, &size, 2000) != PELIX_OK || size < 1) {
            return false;
        }
        text_.resize(size);
        if (pelix_RequestConfig(&handle, text_.data(), &size, 2000) != PELIX_OK) {
            return false;
        }
        text_.resize(size - 1);
        return true;
    }

    Bytes text() const { return Bytes(text_.begin(), text_.end()); }

    // Before the simulator goes, so the port does not see it hang up.
    ~SimulatorDevice() { pelix_DestroyOrbline(&handle); }

    // What one configuration request puts on the wire each way. The request
    // is {type, id}; COBS adds the same bytes whatever the id holds.
    static Bytes requestFrames() {
        return pelix::test::encodeTransmission(
            TransmissionType::Request, pelix::test::responsePayload(kConfigRequest, 0x11223344));
    }
    Bytes responseFrames() const {
        return pelix::test::encodeTransmission(
            TransmissionType::Response,
            pelix::test::responsePayload(kConfigRequest, 1, Bytes(text_.begin(), text_.end())));
    }

    orb_base_t handle{};

  private:
    SimulatorProcess process_;
    std::string text_;
};

SimulatorDevice* simulator = nullptr;

// The host side of a raw exchange on a pseudo-terminal's slave, with the
// threads the library uses: the caller writes, a reader thread (reading as
// much at a time as the built-in port) collects the answer and wakes it.
class RawHost {
  public:
    bool open(const std::string& path) {
        host_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios raw{};
        if (host_ < 0 || tcgetattr(host_, &raw) != 0) {
            return false;
        }
        cfmakeraw(&raw);
        if (tcsetattr(host_, TCSANOW, &raw) != 0) {
            return false;
        }
        reader_ = std::thread([this] { read(); });
        return true;
    }

    ~RawHost() {
        stop_ = true;
        if (reader_.joinable()) {
            reader_.join();
        }
        if (host_ >= 0) {
            close(host_);
        }
    }

    // Writes the request and waits for answer bytes; false when they did not
    // come within 2 s.
    bool roundTrip(const Bytes& request, std::size_t answer) {
        std::size_t written = 0;
        while (written < request.size()) {
            const ssize_t n = write(host_, request.data() + written, request.size() - written);
            if (n <= 0) {
                return false;
            }
            written += static_cast<std::size_t>(n);
        }
        std::unique_lock<std::mutex> lock(mutex_);
        const bool done =
            answered_.wait_for(lock, std::chrono::seconds(2), [&] { return received_ >= answer; });
        received_ = done ? received_ - answer : 0;
        return done;
    }

    // Forgets what came so far (after a settling pause).
    void drop() {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::lock_guard<std::mutex> lock(mutex_);
        received_ = 0;
    }

  private:
    void read() {
        std::uint8_t buffer[kSerialReadSize];
        while (!stop_) {
            pollfd entry{host_, POLLIN, 0};
            if (poll(&entry, 1, 50) <= 0) {
                continue;
            }
            const ssize_t n = ::read(host_, buffer, sizeof buffer);
            if (n <= 0) {
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                received_ += static_cast<std::size_t>(n);
            }
            answered_.notify_one();
        }
    }

    int host_ = -1;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable answered_;
    std::size_t received_ = 0;
};

// The raw ping-pong's far end: an echo thread on a pseudo-terminal's master
// that answers every request's worth of bytes with the response's.
class EchoPty {
  public:
    EchoPty(std::size_t request, Bytes response)
        : request_(request), response_(std::move(response)) {}

    bool start() {
        termios raw = pair_.slaveAttributes();
        cfmakeraw(&raw);
        pair_.setSlaveAttributes(raw);
        echo_ = std::thread([this] { echo(); });
        return true;
    }

    ~EchoPty() {
        stop_ = true;
        if (echo_.joinable()) {
            echo_.join();
        }
    }

    const std::string& path() const { return pair_.slavePath(); }

  private:
    void echo() {
        std::size_t pending = 0;
        std::uint8_t buffer[4096];
        while (!stop_) {
            pollfd entry{pair_.masterFd(), POLLIN, 0};
            if (poll(&entry, 1, 50) <= 0) {
                continue;
            }
            const ssize_t n = ::read(pair_.masterFd(), buffer, sizeof buffer);
            if (n <= 0) {
                continue;
            }
            pending += static_cast<std::size_t>(n);
            for (; pending >= request_; pending -= request_) {
                std::size_t written = 0;
                while (written < response_.size() && !stop_) {
                    const ssize_t w = write(pair_.masterFd(), response_.data() + written,
                                            response_.size() - written);
                    if (w > 0) {
                        written += static_cast<std::size_t>(w);
                    }
                }
            }
        }
    }

    std::size_t request_;
    Bytes response_;
    pelix::test::PtyPair pair_;
    std::atomic<bool> stop_{false};
    std::thread echo_;
};

// The references beside the library's round trip: the raw ping-pong with the
// echo, and the same request frames sent raw to a second simulator (which
// shows the device side's own share).
struct RoundTripReferences {
    Bytes request;
    std::size_t answer = 0;
    std::unique_ptr<EchoPty> echo;
    RawHost echoHost;
    SimulatorProcess device;
    RawHost deviceHost;
    bool deviceReady = false;

    bool start(const SimulatorDevice& sim) {
        request = SimulatorDevice::requestFrames();
        const Bytes response = sim.responseFrames();
        answer = response.size();
        echo = std::make_unique<EchoPty>(request.size(), response);
        if (!echo->start() || !echoHost.open(echo->path())) {
            return false;
        }
        // The simulator answers a handshake first; its answer is dropped.
        deviceReady = device.start() && deviceHost.open(device.path());
        if (deviceReady) {
            const Bytes handshake = pelix::test::encodeTransmission(
                TransmissionType::Request, pelix::test::responsePayload(0, 0x01020304, {1}));
            deviceHost.roundTrip(handshake, 1);
            deviceHost.drop();
        }
        return true;
    }
};

RoundTripReferences* references = nullptr;

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The library's round trip, the raw ping-pong and the raw request to the
// second simulator take turns (each in turn first), so a burst of load
// elsewhere falls on all alike. The reported time is the library's; the
// others and the medians are counters (microseconds).
void BM_ConfigRoundTrip(benchmark::State& state) {
    if (simulator == nullptr || references == nullptr) {
        state.SkipWithError("the simulator or the raw ping-pong did not start");
        return;
    }
    using Clock = std::chrono::steady_clock;
    const int kinds = references->deviceReady ? 3 : 2;
    std::vector<double> times[3];
    int first = 0;
    for (auto _ : state) {
        double libraryTime = 0;
        for (int turn = 0; turn < kinds; ++turn) {
            const int kind = (first + turn) % kinds;
            const auto start = Clock::now();
            bool ok = true;
            if (kind == 0) {
                std::size_t size = 0;
                ok = pelix_RequestConfig(&simulator->handle, nullptr, &size, 2000) == PELIX_OK;
            } else {
                RawHost& host = kind == 1 ? references->echoHost : references->deviceHost;
                ok = host.roundTrip(references->request, references->answer);
            }
            if (!ok) {
                state.SkipWithError(kind == 0 ? "pelix_RequestConfig failed"
                                              : "a raw round trip got no answer");
                return;
            }
            times[kind].push_back(seconds(Clock::now() - start));
            if (kind == 0) {
                libraryTime = times[0].back();
            }
        }
        first = (first + 1) % kinds;
        state.SetIterationTime(libraryTime);
    }
    double rawTotal = 0;
    for (double t : times[1]) {
        rawTotal += t;
    }
    state.counters["raw_us"] =
        times[1].empty() ? 0 : rawTotal / static_cast<double>(times[1].size()) * 1e6;
    state.counters["median_us"] = median(times[0]) * 1e6;
    state.counters["raw_median_us"] = median(times[1]) * 1e6;
    state.counters["device_median_us"] = median(times[2]) * 1e6;
    state.counters["wire_bytes"] =
        static_cast<double>(references->request.size() + references->answer);
}

// ---- The table ----

struct Figure {
    double seconds = 0;  // per iteration: CPU time, or real time where marked
    std::map<std::string, double> counters;

    double counter(const char* name) const {
        const auto it = counters.find(name);
        return it == counters.end() ? 0 : it->second;
    }
};

// Passes everything on to the reporter the format asks for, keeps each
// figure (the median over repetitions) and prints the table at the end.
class TableReporter : public benchmark::BenchmarkReporter {
  public:
    TableReporter(std::unique_ptr<benchmark::BenchmarkReporter> inner, std::FILE* table)
        : inner_(std::move(inner)), table_(table) {}

    bool ReportContext(const Context& context) override { return inner_->ReportContext(context); }

    void ReportRuns(const std::vector<Run>& runs) override {
        inner_->ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations <= 0) {
                continue;
            }
            const bool real = realTime(run.run_name.function_name);
            Figure figure;
            figure.seconds = (real ? run.real_accumulated_time : run.cpu_accumulated_time) /
                             static_cast<double>(run.iterations);
            for (const auto& [key, value] : run.counters) {
                figure.counters[key] = value.value;
            }
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Iteration) {
                repetitions_[name].push_back(figure);
            } else if (run.aggregate_name == "median") {
                medians_[name] = figure;
            }
        }
    }

    void Finalize() override {
        inner_->Finalize();
        std::fprintf(table_, "\n%-34s %14s  %-30s %12s  %s\n", "public path", "figure",
                     "baseline (same run)", "ratio", "target");
        hostRow("pelix_SetColor, host CPU", "pelix_SetColor", 1e-6);
        hostRow("Orbline::SetColor, host CPU", "Orbline::SetColor", 1e-6);
        hostRow("DirectLED 300 LEDs full, comet", "DirectLED300/full/comet", 0);
        hostRow("DirectLED 300 LEDs delta, comet", "DirectLED300/delta/comet", 0);
        hostRow("DirectLED 300 LEDs full, rainbow", "DirectLED300/full/rainbow", 0);
        hostRow("DirectLED 300 LEDs delta, rainbow", "DirectLED300/delta/rainbow", 0);
        eventsRow();
        hostRow("config request in memory, CPU", "ConfigInMemory", 0);
        roundTripRow();
    }

    static bool realTime(const std::string& name) { return name == "ConfigRoundTrip"; }

  private:
    std::optional<Figure> figure(const std::string& name) const {
        const auto median = medians_.find(name);
        if (median != medians_.end()) {
            return median->second;
        }
        const auto it = repetitions_.find(name);
        if (it == repetitions_.end() || it->second.empty()) {
            return std::nullopt;
        }
        std::vector<Figure> runs = it->second;
        std::sort(runs.begin(), runs.end(),
                  [](const Figure& a, const Figure& b) { return a.seconds < b.seconds; });
        return runs[runs.size() / 2];
    }

    static std::string time(double seconds) {
        char text[32];
        if (seconds < 1e-6) {
            std::snprintf(text, sizeof text, "%.0f ns", seconds * 1e9);
        } else if (seconds < 1e-3) {
            std::snprintf(text, sizeof text, "%.2f us", seconds * 1e6);
        } else {
            std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
        }
        return text;
    }

    static std::string ratio(double value) {
        char text[32];
        if (value < 0.1) {
            std::snprintf(text, sizeof text, "1/%.0f", 1 / value);
        } else {
            std::snprintf(text, sizeof text, "%.2fx", value);
        }
        return text;
    }

    void missing(const char* label) { line(label, "(not run)", "", "", ""); }

    void line(const char* label, const std::string& figure, const std::string& baseline,
              const std::string& ratioText, const std::string& target) {
        std::fprintf(table_, "%-34s %14s  %-30s %12s  %s\n", label, figure.c_str(),
                     baseline.c_str(), ratioText.c_str(), target.c_str());
    }

    static std::string verdict(bool ok) { return ok ? "  ok" : "  MISSED"; }

    // Host CPU against the wire time of the bytes the call sent.
    void hostRow(const char* label, const std::string& name, double limitSeconds) {
        const std::optional<Figure> f = figure(name);
        const double bytes = f ? f->counter("wire_bytes") : 0;
        if (!f || bytes <= 0) {
            missing(label);
            return;
        }
        const double wire = wireSeconds(bytes);
        char baseline[64];
        std::snprintf(baseline, sizeof baseline, "wire %s (%.0f B)", time(wire).c_str(), bytes);
        const std::string target =
            limitSeconds > 0 ? "<= " + time(limitSeconds) + verdict(f->seconds <= limitSeconds)
                             : "";
        line(label, time(f->seconds), baseline, ratio(f->seconds / wire), target);
    }

    // Events the host takes per second against those the wire can carry.
    void eventsRow() {
        const char* label = "events, receive path + GetEvents";
        const std::optional<Figure> f = figure("Events");
        const double perSecond = f ? f->counter("items_per_second") : 0;
        const double bytes = f ? f->counter("wire_bytes") : 0;
        if (!f || perSecond <= 0 || bytes <= 0) {
            missing(label);
            return;
        }
        const double wirePerSecond = 1 / wireSeconds(bytes);
        char figureText[32];
        char baseline[64];
        std::snprintf(figureText, sizeof figureText, "%.2f M/s", perSecond / 1e6);
        std::snprintf(baseline, sizeof baseline, "wire %.0f /s (%.0f B each)", wirePerSecond,
                      bytes);
        line(label, figureText, baseline, ratio(perSecond / wirePerSecond), "");
    }

    // Medians of the alternating round trips; the means beside them.
    void roundTripRow() {
        const char* label = "config round trip, pty (median)";
        const std::optional<Figure> f = figure("ConfigRoundTrip");
        const double library = f ? f->counter("median_us") * 1e-6 : 0;
        const double raw = f ? f->counter("raw_median_us") * 1e-6 : 0;
        const double rawMean = f ? f->counter("raw_us") * 1e-6 : 0;
        if (!f || library <= 0 || raw <= 0 || rawMean <= 0) {
            missing(label);
            return;
        }
        char baseline[64];
        std::snprintf(baseline, sizeof baseline, "raw ping-pong %s (%.0f B)", time(raw).c_str(),
                      f->counter("wire_bytes"));
        line(label, time(library), baseline, ratio(library / raw),
             "<= 1.20x" + verdict(library / raw <= 1.2));
        // The same request frames sent raw to a second simulator: the device
        // side's own share, and what is left above it for the library.
        const double device = f->counter("device_median_us") * 1e-6;
        if (device > 0) {
            std::snprintf(baseline, sizeof baseline, "raw ping-pong %s", time(raw).c_str());
            line("  request raw to a simulator", time(device), baseline, ratio(device / raw), "");
            std::snprintf(baseline, sizeof baseline, "raw to a simulator %s", time(device).c_str());
            line("  library against that", time(library), baseline, ratio(library / device), "");
        }
        std::snprintf(baseline, sizeof baseline, "raw ping-pong %s", time(rawMean).c_str());
        line("config round trip, pty (mean)", time(f->seconds), baseline,
             ratio(f->seconds / rawMean), "");
    }

    std::unique_ptr<benchmark::BenchmarkReporter> inner_;
    std::FILE* table_;
    std::map<std::string, std::vector<Figure>> repetitions_;
    std::map<std::string, Figure> medians_;
};

// The format asked for on the command line ("console" when none).
std::string formatFlag(int argc, char** argv) {
    const std::string prefix = "--benchmark_format=";
    std::string format = "console";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind(prefix, 0) == 0) {
            format = arg.substr(prefix.size());
        }
    }
    return format;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string format = formatFlag(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }

    auto device = std::make_unique<LinkedDevice>();
    if (device->connect()) {
        linked = device.get();
    }
    auto object = std::make_unique<LinkedObject>();
    if (object->connect()) {
        linkedObject = object.get();
    }
    auto sim = std::make_unique<SimulatorDevice>();
    if (sim->start()) {
        simulator = sim.get();
    } else {
        std::fprintf(stderr, "the simulator (%s) did not start or answer\n", PELIX_SIMULATOR);
    }
    // The same text as the simulator's, so both round trips carry as much.
    auto answeringDevice = std::make_unique<LinkedDevice>();
    answeringDevice->answerWith(simulator != nullptr ? simulator->text() : Bytes(540, 'x'));
    if (answeringDevice->connect()) {
        answering = answeringDevice.get();
    }
    std::unique_ptr<RoundTripReferences> refs;
    if (simulator != nullptr) {
        refs = std::make_unique<RoundTripReferences>();
        if (refs->start(*simulator)) {
            references = refs.get();
        }
    }

    benchmark::RegisterBenchmark("pelix_SetColor", BM_SetColor);
    benchmark::RegisterBenchmark("Orbline::SetColor", BM_CppSetColor);
    const std::vector<Bytes> comet = cometFrames();
    const std::vector<Bytes> rainbow = rainbowFrames();
    benchmark::RegisterBenchmark("DirectLED300/full/comet", BM_DirectLED, true, &comet);
    benchmark::RegisterBenchmark("DirectLED300/delta/comet", BM_DirectLED, false, &comet);
    benchmark::RegisterBenchmark("DirectLED300/full/rainbow", BM_DirectLED, true, &rainbow);
    benchmark::RegisterBenchmark("DirectLED300/delta/rainbow", BM_DirectLED, false, &rainbow);
    benchmark::RegisterBenchmark("Events", BM_Events);
    benchmark::RegisterBenchmark("ConfigInMemory", BM_ConfigInMemory);
    benchmark::RegisterBenchmark("ConfigRoundTrip", BM_ConfigRoundTrip)->UseManualTime();

    std::unique_ptr<benchmark::BenchmarkReporter> inner;
    std::FILE* table = stderr;
    if (format == "json") {
        inner = std::make_unique<benchmark::JSONReporter>();
    } else {
        inner = std::make_unique<benchmark::ConsoleReporter>(
            isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                  : benchmark::ConsoleReporter::OO_Tabular);
        table = stdout;
    }
    TableReporter reporter(std::move(inner), table);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    references = nullptr;
    refs.reset();
    simulator = nullptr;
    sim.reset();
    answering = nullptr;
    answeringDevice.reset();
    linkedObject = nullptr;
    object.reset();
    linked = nullptr;
    device.reset();
    return 0;
}
