// The device simulator as a separate process on a real pseudo-terminal:
// driven from here by the library's device core, or by a raw terminal link
// that speaks the test peer's codec.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/ISerialIO.hpp"
#include "device/OrblineCore.hpp"
#include "foundation/IDCreator.hpp"
#include "pelix/config.hpp"
#include "support/ChildProcess.hpp"
#include "support/PeerCodec.hpp"

namespace pelix::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Default limit shared by the wait for the simulator's first output line, the wait for its exit
// and every read wait below.
constexpr std::chrono::milliseconds kWait{10000};

// Each byte becomes two lowercase hex digits with no separator, and an empty input becomes "-",
// matching how the simulator's log writes an empty field; {0xE8, 0x03} gives "e803".
std::string hex(const Bytes& bytes) {
    if (bytes.empty()) {
        return "-";
    }
    std::string out;
    char buf[3];
    for (auto b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

// Little-endian: u32(0x1234) gives 34 12 00 00.
Bytes u32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// A request payload is the type byte, the 4-byte little-endian id, then any argument bytes. The
// Status request with id 0x5100 is 01 00 51 00 00.
Bytes request(RequestType type, std::uint32_t id, const Bytes& argument = {}) {
    return cat({{static_cast<std::uint8_t>(type)}, u32(id), argument});
}

// A leading 1, the text's length as 4 bytes, 32 zero bytes, then the text. The simulator logs such
// a file as "File 1" with the text as its body, so "ab" appears as 6162.
Bytes configFile(const std::string& text) {
    return cat({{1},
                u32(static_cast<std::uint32_t>(text.size())),
                Bytes(32, 0),
                Bytes(text.begin(), text.end())});
}

// The result is clamped at zero because poll treats a negative timeout as waiting forever; a
// deadline already passed must mean an immediate return.
int msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(left.count(), 0));
}

// cfmakeraw turns off echo, line editing and byte translation, so frames with zero bytes and line
// breaks cross the terminal unchanged.
bool makeRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        return false;
    }
    cfmakeraw(&t);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

// The simulator as a child process, its terminal's path read from the first
// line it prints (empty when it prints none, as when it fails to start).
class SimulatorProcess : public ChildProcess {
  public:
    // path_ is read only after the base has started the process. value_or("") leaves the path
    // empty when no line arrives within kWait.
    explicit SimulatorProcess(const std::vector<std::string>& args)
        : ChildProcess(PELIX_SIMULATOR, args), path_(readLine(kWait).value_or("")) {}

    const std::string& path() const { return path_; }
    std::optional<int> waitExit(std::chrono::milliseconds timeout = kWait) {
        return ChildProcess::waitExit(timeout);
    }

  private:
    std::string path_;
};

// The host end of the terminal, raw, speaking the peer's codec.
class RawLink {
  public:
    explicit RawLink(const std::string& path) {
        // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY);
        EXPECT_GE(fd_, 0) << path << ": " << std::strerror(errno);
        EXPECT_TRUE(fd_ < 0 || makeRaw(fd_));
    }
    ~RawLink() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    RawLink(const RawLink&) = delete;
    RawLink& operator=(const RawLink&) = delete;

    int fd() const { return fd_; }

    void send(TransmissionType type, const Bytes& payload, const FrameOptions& options = {}) {
        sendRaw(encodeTransmission(type, payload, options));
    }
    void sendRaw(const Bytes& bytes) {
        // Loops until every byte is written, since write may accept only part of them. EINTR
        // retries, and any other failure ends the test through ASSERT_EQ.
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                ASSERT_EQ(errno, EINTR) << std::strerror(errno);
                continue;
            }
            done += static_cast<std::size_t>(n);
        }
    }

    // Reads until done(received) holds. False on time-out or hang-up.
    bool readUntil(const std::function<bool(const std::vector<HostMessage>&)>& done,
                   std::chrono::milliseconds timeout = kWait) {
        const auto deadline = Clock::now() + timeout;
        // done is checked before each read, so messages already received by an earlier call can
        // satisfy it without waiting.
        while (!done(received)) {
            if (!readOnce(deadline)) {
                return false;
            }
        }
        return true;
    }

    // True once the simulator's side has closed.
    bool waitForHangUp(std::chrono::milliseconds timeout = kWait) {
        const auto deadline = Clock::now() + timeout;
        // Reads until a time-out or a hang-up, feeding whatever arrives into received; only
        // hungUp_ tells the two apart.
        while (readOnce(deadline)) {
        }
        return hungUp_;
    }

    // A request round trip. The simulator logs each transmission before it
    // answers, in order, so afterwards the log holds everything sent before.
    bool sync() {
        // Ids count up from 0x5100, so each round trip waits for its own Status answer and not an
        // earlier one. That answer's payload is the byte 1 followed by the id and nothing more.
        const std::uint32_t id = 0x5100 + syncs_++;
        send(TransmissionType::Request, request(RequestType::Status, id));
        return readUntil([id](const std::vector<HostMessage>& all) {
            for (const auto& m : all) {
                if (m.type == TransmissionType::Response && m.payload.size() >= 5 &&
                    m.payload == cat({{1}, u32(id)})) {
                    return true;
                }
            }
            return false;
        });
    }

    std::vector<HostMessage> ofType(TransmissionType type) const {
        std::vector<HostMessage> out;
        for (const auto& m : received) {
            if (m.type == type) {
                out.push_back(m);
            }
        }
        return out;
    }

    std::vector<HostMessage> received;
    int errors = 0;

  private:
    bool readOnce(Clock::time_point deadline) {
        pollfd p{fd_, POLLIN, 0};
        // A time-out (0) and a poll error (-1) both end the read without a retry.
        if (poll(&p, 1, msLeft(deadline)) <= 0) {
            return false;
        }
        Bytes buf(4096);
        const ssize_t n = read(fd_, buf.data(), buf.size());
        if (n <= 0) {
            hungUp_ = true;  // EIO once the master side is gone
            return false;
        }
        buf.resize(static_cast<std::size_t>(n));
        // Decoded transmissions are appended to received in the order the decoder yields them.
        decoder_.feed(buf, errors, [&](HostMessage m) { received.push_back(std::move(m)); });
        return true;
    }

    int fd_ = -1;
    bool hungUp_ = false;
    std::uint32_t syncs_ = 0;
    TransmissionDecoder decoder_;
};

// A byte stream over the terminal for the library's device core, with a
// reader thread like a serial port's.
class TerminalStream final : public internal::ISerialIO {
  public:
    // The pipe in wake_ is how the destructor stops the reader thread, whose poll otherwise blocks
    // with no time-out.
    explicit TerminalStream(const std::string& path) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY);
        EXPECT_GE(fd_, 0) << path;
        EXPECT_TRUE(fd_ < 0 || makeRaw(fd_));
        EXPECT_EQ(pipe(wake_), 0);
        reader_ = std::thread([this] { readLoop(); });
    }
    ~TerminalStream() override {
        const char byte = 1;
        // One byte into the pipe makes the reader's poll return and its loop exit. The descriptors
        // are closed only after the join, so the thread never uses one that is already closed.
        EXPECT_EQ(write(wake_[1], &byte, 1), 1);
        reader_.join();
        for (int fd : {fd_, wake_[0], wake_[1]}) {
            close(fd);
        }
    }

    // Sending thread.
    void writeBytes(const std::uint8_t* data, std::size_t length) override {
        // Repeats partial writes until every byte is out. EINTR retries, and any other failure
        // drops the remaining bytes without a report.
        while (length > 0) {
            const ssize_t n = write(fd_, data, length);
            if (n <= 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            data += n;
            length -= static_cast<std::size_t>(n);
        }
    }

    // Held across each delivery, so no delivery runs once an empty callback
    // is set.
    void setReadCallback(ReadCallback callback) override {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        callback_ = std::move(callback);
    }

  private:
    // Reader thread.
    void readLoop() {
        std::uint8_t buf[512];
        for (;;) {
            pollfd fds[2] = {{wake_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
            // An EINTR leaves every revents at 0, so the loop simply polls again.
            if (poll(fds, 2, -1) < 0 && errno != EINTR) {
                return;
            }
            // The wake pipe is checked first, so shutdown wins over terminal data still pending.
            if (fds[0].revents != 0) {
                return;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                const ssize_t n = read(fd_, buf, sizeof buf);
                if (n <= 0) {
                    return;
                }
                std::lock_guard<std::mutex> lock(callbackMutex_);
                if (callback_) {
                    // Bytes reach the callback on this reader thread while the mutex is held; the
                    // third argument is always null here.
                    callback_(buf, static_cast<std::size_t>(n), nullptr);
                }
            } else if (fds[1].revents != 0) {
                return;
            }
        }
    }

    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::mutex callbackMutex_;
    ReadCallback callback_;
    std::thread reader_;
};

class SimulatorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable string. Each
        // test gets its own directory for the log, config files and links, and TearDown removes it
        // whole.
        std::string pattern = (std::filesystem::temp_directory_path() / "pelix-sim-XXXXXX");
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string file(const std::string& name) const { return (dir_ / name).string(); }
    std::string logPath() const { return file("rx.log"); }

    // Reads the file the simulator process writes. Callers read it only after the simulator has
    // answered or exited, so the lines they compare are already written.
    std::vector<std::string> logLines() const {
        std::ifstream in(logPath());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    void writeFile(const std::string& name, const std::string& text) const {
        std::ofstream(file(name), std::ios::binary) << text;
    }

    std::filesystem::path dir_;
};

// ---- Through the library's device core ----

struct HandshakeCase {
    const char* name;
    std::vector<std::string> args;
    bool connects;
    std::uint8_t major, minor, patch;
    const char* deviceId;
    std::int8_t status;
};

// Lets gtest print a case by its name.
void PrintTo(const HandshakeCase& c, std::ostream* os) {
    *os << c.name;
}

class SimulatorHandshake : public SimulatorTest,
                           public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(SimulatorHandshake, CoreConnectsOnlyToMajorVersionFour) {
    const HandshakeCase& c = GetParam();
    // The log option goes after the case's own arguments.
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--log", logPath()});
    SimulatorProcess sim(args);
    ASSERT_FALSE(sim.path().empty());
    internal::OrblineCore core;
    // Connect, IsConnected and the handshake getters are reached through the BasePelixDevice base.
    auto& device = static_cast<internal::BasePelixDevice&>(core);

    // The cases expect Connect to succeed only for firmware with major version 4; the handshake
    // fields are checked only when it connects.
    ASSERT_EQ(device.Connect(new TerminalStream(sim.path())), c.connects);
    EXPECT_EQ(device.IsConnected(), c.connects);
    if (c.connects) {
        const auto handshake = device.GetLatestHandshake();
        ASSERT_TRUE(handshake.has_value());
        EXPECT_EQ(handshake->versionMajor, c.major);
        EXPECT_EQ(handshake->versionMinor, c.minor);
        EXPECT_EQ(handshake->versionPatch, c.patch);
        // The id field is 24 bytes and need not end in a zero. "BENCH-UNIT-0123456789-24" fills
        // all 24, so strnlen caps the read there.
        EXPECT_EQ(std::string(handshake->deviceId, strnlen(handshake->deviceId, 24)), c.deviceId);
        EXPECT_EQ(device.GetCurrentStatus(), c.status);
    }
    device.Disconnect();
    // waitExit(0ms) only checks that the simulator is still running after the host disconnects.
    ASSERT_EQ(sim.waitExit(0ms), std::nullopt) << "the simulator outlives its host";
    // The handshake request, type 0 with argument 02, is the only transmission logged, for refused
    // versions too.
    EXPECT_EQ(logLines(), std::vector<std::string>{"Request 0 - 02"});
}

// Defaults and the glowmast model report firmware 4.2.7 and status 1, each under its own device
// id. Firmware 3.9.1 and 5.0.0 make Connect fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimulatorHandshake,
    ::testing::Values(HandshakeCase{"Defaults", {}, true, 4, 2, 7, "ORBLINE-SIM", 1},
                      HandshakeCase{
                          "Glowmast", {"--model", "glowmast"}, true, 4, 2, 7, "GLOWMAST-SIM", 1},
                      HandshakeCase{"Given",
                                    {"--firmware", "4.0.12", "--device-id",
                                     "BENCH-UNIT-0123456789-24", "--status", "-3"},
                                    true,
                                    4,
                                    0,
                                    12,
                                    "BENCH-UNIT-0123456789-24",
                                    -3},
                      HandshakeCase{"MajorThree", {"--firmware", "3.9.1"}, false, 0, 0, 0, "", 0},
                      HandshakeCase{"MajorFive", {"--firmware", "5.0.0"}, false, 0, 0, 0, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimulatorTest, ConfigurationRoundTripAndUpload) {
    // Any bytes travel: a zero, a line break, UTF-8.
    const char raw[] = "{\"team\":\"Gr\xC3\xBCn\"}\n\0tail";
    const std::string given(raw, sizeof raw - 1);
    writeFile("config.json", given);
    SimulatorProcess sim({"--config", file("config.json"), "--log", logPath()});
    ASSERT_FALSE(sim.path().empty());
    internal::OrblineCore core;
    ASSERT_TRUE(
        static_cast<internal::BasePelixDevice&>(core).Connect(new TerminalStream(sim.path())));

    std::string text;
    ASSERT_EQ(core.RequestConfig(text, 5000), 0);
    EXPECT_EQ(text, given);

    const std::string uploaded = R"({"team":"Uploaded","channels":{"c":{"length":3}}})";
    ASSERT_TRUE(core.ApplyConfigurationJson(uploaded));
    ASSERT_EQ(core.RequestConfig(text, 5000), 0);
    EXPECT_EQ(text, uploaded) << "the upload replaces the configuration";

    // The log holds the handshake, a type-13 request for each RequestConfig, and the upload as a
    // File with leading byte 1 and the JSON as its body.
    EXPECT_EQ(logLines(), (std::vector<std::string>{
                              "Request 0 - 02",
                              "Request 13 - -",
                              "File 1 - " + hex(Bytes(uploaded.begin(), uploaded.end())),
                              "Request 13 - -",
                          }));
}

// The demo and the examples read the default configurations: they must be
// what the library's reader accepts, with the zones they name.
TEST_F(SimulatorTest, DefaultConfigurationsParse) {
    const struct {
        const char* model;
        std::vector<std::string> zones;
    } cases[] = {{"orbline", {"strip", "ring"}}, {"glowmast", {"matrix", "strip"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        SimulatorProcess sim({"--model", c.model});
        ASSERT_FALSE(sim.path().empty());
        internal::OrblineCore core;
        ASSERT_TRUE(
            static_cast<internal::BasePelixDevice&>(core).Connect(new TerminalStream(sim.path())));
        std::string text;
        ASSERT_EQ(core.RequestConfig(text, 5000), 0);
        const auto config = pelix::config::ParseConfig(text);
        ASSERT_TRUE(config.has_value());
        ASSERT_TRUE(config->channels.has_value());
        std::vector<std::string> zones;
        for (const auto& channel : *config->channels) {
            for (const auto& zone : channel.zones) {
                zones.push_back(zone.id);
            }
        }
        // Both sides are sorted, so the order of channels and zones does not matter.
        std::sort(zones.begin(), zones.end());
        std::vector<std::string> expected = c.zones;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(zones, expected);
        ASSERT_TRUE(config->sensors.has_value());
        EXPECT_EQ(config->sensors->front().id, "temp") << "the timed module data's default";
    }
}

// ---- Over the raw terminal ----

TEST_F(SimulatorTest, LogsEveryTransmissionDecoded) {
    Bytes big(600);  // three packets
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    // Subtype 1.10 and target 0x0102, followed by 300 equal bytes. Sent compressed, it must still
    // be logged with its decompressed body.
    Bytes runs = cat({{1, 10, 0x02, 0x01, 0x2C, 0x01, 0x00}, Bytes(300, 0x40)});
    // The expected lines show the fields TYPE SUBTYPE TARGET BODY. For {1, 2, 0x34, 0x12, 0, 0,
    // 240}, the first two bytes give 1.2, bytes 2 and 3 read little-endian give 0x1234, and the
    // body is every byte from offset 2. A zero first byte logs no target. Payloads too short for
    // their type's header log "-" for each field and the whole payload as the body.
    const struct {
        TransmissionType type;
        Bytes payload;
        bool compress;
        std::string line;
    } cases[] = {
        {TransmissionType::Command,
         {1, 2, 0x34, 0x12, 0, 0, 240},
         false,
         "Command 1.2 0x1234 34120000f0"},
        {TransmissionType::Command, {0, 2, 0xE8, 0x03}, false, "Command 0.2 - e803"},
        {TransmissionType::Command, {0, 2}, false, "Command 0.2 - -"},
        {TransmissionType::Command, {1}, false, "Command - - 01"},
        {TransmissionType::Command, cat({{1, 9}, big}), false, "Command 1.9 0x0801 " + hex(big)},
        {TransmissionType::Command, runs, true,
         "Command 1.10 0x0102 02012c0100" + hex(Bytes(300, 0x40))},
        {TransmissionType::Request, request(RequestType::ModuleData, 7, {0x34, 0x12}), false,
         "Request 8 0x1234 3412"},
        {TransmissionType::Request, request(RequestType::ConfigHash, 7), false, "Request 4 - -"},
        {TransmissionType::File, configFile("ab"), false, "File 1 - 6162"},
        {TransmissionType::File, cat({{0}, Bytes(36, 0)}), false, "File 0 - -"},
        {TransmissionType::File, {1, 2, 0}, false, "File - - 010200"},
        {static_cast<TransmissionType>(9), {0xAB}, false, "9 - - ab"},
    };
    // Heartbeats are off, so the log and received hold only what the test causes.
    SimulatorProcess sim({"--log", logPath(), "--heartbeat-ms", "0"});
    ASSERT_FALSE(sim.path().empty());
    RawLink link(sim.path());
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        link.send(c.type, c.payload, FrameOptions{4, c.compress});
        expected.push_back(c.line);
    }
    link.sendRaw({0x05, 0x11, 0x00});  // a COBS code past the frame's end
    expected.push_back("Invalid - - -");
    // The sync's own Status request is logged last, after the invalid frame.
    ASSERT_TRUE(link.sync());
    expected.push_back("Request 1 - -");
    EXPECT_EQ(logLines(), expected);
    EXPECT_EQ(link.errors, 0);
}

TEST_F(SimulatorTest, AnswersRequestsByTheirId) {
    SimulatorProcess sim({"--heartbeat-ms", "0"});
    ASSERT_FALSE(sim.path().empty());
    RawLink link(sim.path());
    // Three requests are sent with no answer awaited between them: a handshake with a large id,
    // Faults with id 42, and the unknown type 14.
    link.send(TransmissionType::Request, request(RequestType::Handshake, 0xA1B2C3D4, {2}));
    link.send(TransmissionType::Request, request(RequestType::Faults, 42));
    link.send(TransmissionType::Request, request(static_cast<RequestType>(14), 43));
    ASSERT_TRUE(link.sync());
    const auto responses = link.ofType(TransmissionType::Response);
    ASSERT_EQ(responses.size(), 3u) << "the unknown type 14 gets no answer";
    // The third answer is the sync's, whose id 0x5100 is the first this link uses, so type 14
    // produced no answer of its own.
    EXPECT_EQ(responses[2].payload, cat({{1}, u32(0x5100)})) << "the round trip's own";
    HandshakeReply reply;
    reply.deviceId = "ORBLINE-SIM";
    EXPECT_EQ(responses[0].payload, cat({{0}, u32(0xA1B2C3D4), handshakeData(reply)}));
    EXPECT_EQ(responses[1].payload, cat({{6}, u32(42)}));
    for (const auto& m : link.received) {
        // Every transmission from the simulator carries version 4.
        EXPECT_EQ(m.version, 4);
    }
}

struct TimedCase {
    const char* module;
    std::uint16_t moduleId;
};

void PrintTo(const TimedCase& c, std::ostream* os) {
    *os << c.module;
}

class SimulatorTimers : public SimulatorTest, public ::testing::WithParamInterface<TimedCase> {};

TEST_P(SimulatorTimers, SendHeartbeatsEventsAndModuleData) {
    // Heartbeats come every 40 ms, and events of type 512 and module data every 30 ms. The status
    // 2 shows up as the heartbeat's first data byte.
    SimulatorProcess sim({"--heartbeat-ms", "40", "--status", "2", "--event-ms", "30",
                          "--event-type", "512", "--module-ms", "30", "--module",
                          GetParam().module});
    ASSERT_FALSE(sim.path().empty());
    RawLink link(sim.path());
    ASSERT_TRUE(link.sync());  // timed sends start once the host has spoken
    std::vector<Bytes> events;
    int heartbeats = 0;
    // The predicate recounts from scratch on each call, since received only grows. Heartbeats are
    // told apart from timed events by their exact payload.
    ASSERT_TRUE(link.readUntil([&](const std::vector<HostMessage>&) {
        events.clear();
        heartbeats = 0;
        for (const auto& m : link.ofType(TransmissionType::Event)) {
            if (m.payload == eventPayload(1024, {2, 1, 1, 0})) {
                ++heartbeats;
            } else {
                events.push_back(m.payload);
            }
        }
        return heartbeats >= 2 && events.size() >= 3 &&
               link.ofType(TransmissionType::ModuleData).size() >= 3;
    }));
    const auto modules = link.ofType(TransmissionType::ModuleData);
    for (std::uint32_t i = 0; i < events.size(); ++i) {
        // Timed events carry a counter that starts at 0 and rises by one per event, so a lost or
        // repeated event breaks the sequence.
        EXPECT_EQ(events[i], eventPayload(512, u32(i))) << "event " << i;
    }
    for (std::uint32_t i = 0; i < modules.size(); ++i) {
        // Each module data record pairs the module's id with the same kind of counter.
        EXPECT_EQ(modules[i].payload, moduleDataPayload({{GetParam().moduleId, u32(i)}}))
            << "record " << i;
    }
    EXPECT_EQ(link.errors, 0);
}

// The ByName case gives the module as "temp" and expects the id IDCreator derives from that name.
INSTANTIATE_TEST_SUITE_P(
    Modules, SimulatorTimers,
    ::testing::Values(TimedCase{"0x1234", 0x1234},
                      TimedCase{"temp", internal::IDCreator::createId("temp")}),
    [](const auto& info) { return info.index == 0 ? std::string("ById") : std::string("ByName"); });

TEST_F(SimulatorTest, HeartbeatsCanBeSwitchedOff) {
    SimulatorProcess sim({"--heartbeat-ms", "0", "--event-ms", "20"});
    ASSERT_FALSE(sim.path().empty());
    RawLink link(sim.path());
    ASSERT_TRUE(link.sync());
    // The timed events are the clock: five of their periods pass.
    ASSERT_TRUE(link.readUntil([&](const std::vector<HostMessage>&) {
        return link.ofType(TransmissionType::Event).size() >= 5;
    }));
    for (const auto& m : link.ofType(TransmissionType::Event)) {
        // A heartbeat is an event of type 1024, which its first four payload bytes give.
        EXPECT_NE(Bytes(m.payload.begin(), m.payload.begin() + 4), u32(1024)) << "a heartbeat";
    }
}

TEST_F(SimulatorTest, ServesANewHostAfterTheFirstHangsUp) {
    SimulatorProcess sim({"--heartbeat-ms", "30", "--log", logPath()});
    ASSERT_FALSE(sim.path().empty());
    {
        // The first link closes at the end of this block, before the second one opens.
        RawLink first(sim.path());
        ASSERT_TRUE(first.sync());
    }
    RawLink second(sim.path());
    ASSERT_TRUE(second.sync());
    // Whatever the first host left unread came before the answer.
    const std::size_t before = second.received.size();
    ASSERT_TRUE(second.readUntil([&](const std::vector<HostMessage>& all) {
        return all.size() >= before + 2;
    })) << "heartbeats resume for the new host";
    for (std::size_t i = before; i < second.received.size(); ++i) {
        // The default status 1 appears as each heartbeat's first data byte.
        EXPECT_EQ(second.received[i].payload, eventPayload(1024, {1, 1, 1, 0}));
    }
    // One Status request per link, each logged as "Request 1".
    EXPECT_EQ(logLines(), (std::vector<std::string>{"Request 1 - -", "Request 1 - -"}));
}

TEST_F(SimulatorTest, HangsUpAfterTheGivenNumberOfTransmissions) {
    // After two transmissions the simulator hangs up and exits. --link puts a symbolic link to its
    // terminal at file("dev"), which the test opens instead of the printed path.
    SimulatorProcess sim({"--hangup-after", "2", "--link", file("dev"), "--log", logPath()});
    ASSERT_FALSE(sim.path().empty());
    RawLink link(file("dev"));
    // One write: the simulator may be gone before a second one.
    link.sendRaw(cat({
        encodeTransmission(TransmissionType::Request, request(RequestType::Handshake, 1, {2})),
        encodeTransmission(TransmissionType::Request, request(RequestType::ConfigFull, 2)),
        encodeTransmission(TransmissionType::Command, {1, 2, 0x34, 0x12, 0, 0, 240}),
    }));
    EXPECT_TRUE(link.waitForHangUp());
    EXPECT_EQ(sim.waitExit(), 0);
    // Only the two requests are answered and logged; the command after them is never processed.
    EXPECT_EQ(link.ofType(TransmissionType::Response).size(), 2u)
        << "the last transmission is answered before the hang-up";
    EXPECT_EQ(logLines(), (std::vector<std::string>{"Request 0 - 02", "Request 13 - -"}));
    // symlink_status looks at the link itself, so a link left dangling would still count as
    // existing.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file("dev"))));
}

// A slow reader holds the host's writes back, and loses or tears nothing.
TEST_F(SimulatorTest, SlowReadingLosesNothing) {
    SimulatorProcess sim(
        {"--read-delay-ms", "1", "--read-chunk", "512", "--log", logPath(), "--heartbeat-ms", "0"});
    ASSERT_FALSE(sim.path().empty());
    RawLink link(sim.path());
    // Non-blocking, so a full terminal shows up as EAGAIN and can be counted instead of blocking
    // the write.
    ASSERT_EQ(fcntl(link.fd(), F_SETFL, fcntl(link.fd(), F_GETFL) | O_NONBLOCK), 0);
    constexpr int kCount = 100;
    std::vector<std::string> expected;
    Bytes wire;
    for (int n = 0; n < kCount; ++n) {
        Bytes body(1000);
        for (std::size_t i = 0; i < body.size(); ++i) {
            // The body depends on n, so a lost, repeated or torn message changes the log.
            body[i] = static_cast<std::uint8_t>(i * 3 + static_cast<std::size_t>(n) * 11 + 1);
        }
        // Two zero bytes before the body log as "0.0" with no target.
        const Bytes payload = cat({{0, 0}, body});
        const Bytes frames = encodeTransmission(TransmissionType::Command, payload);
        wire.insert(wire.end(), frames.begin(), frames.end());
        expected.push_back("Command 0.0 - " + hex(body));
    }
    int heldBack = 0;
    std::size_t done = 0;
    const auto deadline = Clock::now() + kWait;
    while (done < wire.size() && Clock::now() < deadline) {
        const ssize_t n = write(link.fd(), wire.data() + done, wire.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
        ++heldBack;
        pollfd p{link.fd(), POLLOUT, 0};
        // The poll result is ignored; the loop retries the write and checks the deadline itself.
        poll(&p, 1, msLeft(deadline));
    }
    ASSERT_EQ(done, wire.size());
    EXPECT_GT(heldBack, 0) << "the terminal never filled: the reader was not slow";
    // Blocking mode is restored before sync, because sendRaw treats any failure other than EINTR,
    // EAGAIN included, as a test failure.
    ASSERT_EQ(fcntl(link.fd(), F_SETFL, fcntl(link.fd(), F_GETFL) & ~O_NONBLOCK), 0);
    ASSERT_TRUE(link.sync());
    expected.push_back("Request 1 - -");
    EXPECT_EQ(logLines(), expected);
}

// ---- Ending ----

struct EndCase {
    const char* name;
    std::vector<std::string> args;
    int signal;  // 0: none sent
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class SimulatorEnd : public SimulatorTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SimulatorEnd, ClosesTheTerminalAndRemovesTheLink) {
    std::vector<std::string> args = GetParam().args;
    args.insert(args.end(), {"--link", file("dev")});
    SimulatorProcess sim(args);
    ASSERT_FALSE(sim.path().empty());
    // --link makes file("dev") a symbolic link to the terminal path the simulator printed.
    EXPECT_EQ(std::filesystem::read_symlink(file("dev")).string(), sim.path());
    RawLink link(file("dev"));
    ASSERT_TRUE(link.sync());
    // Without a signal, the ExitAfter case ends on its own after 0.5 seconds.
    if (GetParam().signal != 0) {
        ASSERT_EQ(kill(sim.pid(), GetParam().signal), 0);
    }
    // Every way of ending must close the terminal, exit with status 0 and remove the link.
    EXPECT_TRUE(link.waitForHangUp());
    EXPECT_EQ(sim.waitExit(), 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file("dev"))));
}

INSTANTIATE_TEST_SUITE_P(Ways, SimulatorEnd,
                         ::testing::Values(EndCase{"Term", {}, SIGTERM},
                                           EndCase{"Interrupt", {}, SIGINT},
                                           EndCase{"HangUpSignal", {}, SIGHUP},
                                           EndCase{"ExitAfter", {"--exit-after", "0.5"}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a host the terminal reports a hang-up on every poll; the
// simulator must wait, not spin on it.
TEST_F(SimulatorTest, IdlesWithoutAHostWithoutSpinning) {
    SimulatorProcess sim({"--exit-after", "1"});
    ASSERT_FALSE(sim.path().empty());
    ASSERT_EQ(sim.waitExit(), 0);
    // With --exit-after 1 the simulator lives for about a second. Under half a second of CPU time
    // means it waited rather than polling in a loop.
    EXPECT_LT(sim.cpuSeconds(), 0.5);
}

TEST_F(SimulatorTest, LinkIsNeverPutOverAnExistingFile) {
    writeFile("dev", "keep");
    // stale points at a file that does not exist.
    std::filesystem::create_symlink(file("missing"), file("stale"));
    {
        SimulatorProcess sim({"--link", file("dev")});
        // A regular file at the link path makes the simulator refuse to start: no path is printed,
        // the exit status is 1, and the message contains "exists".
        EXPECT_EQ(sim.path(), "");
        EXPECT_EQ(sim.waitExit(), 1);
        EXPECT_NE(sim.err().find("exists"), std::string::npos) << sim.err();
    }
    std::ifstream in(file("dev"));
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "keep");

    // A dangling link is what a killed simulator leaves; it is replaced.
    SimulatorProcess sim({"--link", file("stale")});
    ASSERT_FALSE(sim.path().empty());
    EXPECT_EQ(std::filesystem::read_symlink(file("stale")).string(), sim.path());
}

TEST_F(SimulatorTest, RefusesBadOptions) {
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"--bogus"}, 2, "unknown option"},
        {{"--log"}, 2, "missing value"},
        {{"--model", "lamp"}, 2, "--model"},
        {{"--firmware", "4.2"}, 2, "--firmware"},
        {{"--firmware", "4.256.0"}, 2, "--firmware"},
        {{"--device-id", "0123456789012345678901234"}, 2, "--device-id"},
        {{"--status", "300"}, 2, "--status"},
        {{"--heartbeat-ms", "-1"}, 2, "--heartbeat-ms"},
        {{"--read-chunk", "0"}, 2, "--read-chunk"},
        {{"--exit-after", "soon"}, 2, "--exit-after"},
        {{"--hangup-after", "0"}, 2, "--hangup-after"},
        {{"stray"}, 2, "unexpected argument"},
        {{"--config", "/nonexistent/config.json"}, 1, "cannot read"},
        {{"--log", "/nonexistent/rx.log"}, 1, "cannot write"},
    };
    // Usage mistakes exit with 2, and files that cannot be read or written exit with 1. No case
    // prints a terminal path, and stderr names the problem. The refused device id has 25
    // characters, one more than the 24-byte field.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        SimulatorProcess sim(c.args);
        EXPECT_EQ(sim.path(), "");
        EXPECT_EQ(sim.waitExit(), c.status);
        EXPECT_NE(sim.err().find(c.says), std::string::npos) << sim.err();
    }
}

TEST_F(SimulatorTest, HelpDescribesTheOptionsAndTheLog) {
    SimulatorProcess sim({"--help"});
    ASSERT_EQ(sim.waitExit(), 0);
    // The usage's first line stands where a terminal's path would.
    EXPECT_EQ(sim.path().rfind("Usage: pelix-simulator", 0), 0u) << sim.path();
    // The help must describe the log's line fields in this order.
    EXPECT_NE(sim.out().find("TYPE SUBTYPE TARGET BODY"), std::string::npos);
    EXPECT_EQ(sim.err(), "");
}

}  // namespace
}  // namespace pelix::test
