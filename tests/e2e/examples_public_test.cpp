// The example programs against the device simulator over a real
// pseudo-terminal: what they print, and what the device received, byte for
// byte.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/SimulatedDevice.hpp"

namespace pelix::test::e2e {
namespace {

struct Example {
    const char* name;
    const char* program;
};

void PrintTo(const Example& e, std::ostream* os) {
    *os << e.name;
}

// Only the uploaded configuration has a "halo" zone, so listing it shows
// that the upload reached the device and came back.
const char kUploaded[] = R"({"team": "E2E",
 "channels": {"main": {"length": 84, "zones": [
   {"id": "strip", "type": "strip", "length": 60},
   {"id": "halo", "type": "strip", "length": 24}]}},
 "sensors": [{"id": "temp", "type": "temperature", "connection": "SPI", "pollingRateMs": 200}]}
)";

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A sanitizer's report also ends the program with an error status, but its
// text says more.
void expectNoSanitizerReport(const ChildProcess& p) {
    EXPECT_FALSE(has(p.err(), "Sanitizer")) << p.err();
}

class ExampleTest : public ::testing::TestWithParam<Example> {
  protected:
    TempDir dir_;
};

TEST_P(ExampleTest, DrivesTheSimulatedDevice) {
    const std::string config = dir_.write("upload.json", kUploaded);
    SimulatedDevice device(dir_, "device",
                           {"--heartbeat-ms", "400", "--event-ms", "300", "--module-ms", "200"});
    ASSERT_FALSE(device.path().empty());
    ChildProcess example(GetParam().program, {device.path(), config});
    ASSERT_EQ(example.waitExit(kWait), 0) << example.out() << example.err();
    expectNoSanitizerReport(example);

    const std::string& out = example.out();
    const std::vector<std::string> expected = {
        "Pelix 4.2.0\n",
        "connected to " + device.path() + ": yes, enabled: ",
        ", health: Active\n",
        "strip set to amber\n",
        "ring runs Comet\n",
        "streamed 100 of 100 frames to strip (60 LEDs)\n",
        "uploaded " + config,
        "channel main\n  zone strip: 60 LEDs\n  zone halo: 24 LEDs\n",
        "module temp: temperature over SPI, every 200 ms\n",
        "Event: HeartBeat status=Active enabled=1 usb=1 can=0\n",
        "Event: Custom\n",
        "module temp: 4 bytes, counter 0\n",
        "module temp: 4 bytes, counter 1\n",
        "disconnected; 0 step(s) failed\n",
    };
    for (const std::string& line : expected) {
        EXPECT_TRUE(has(out, line)) << "missing: " << line << "\nin:\n" << out;
    }

    // Everything the device received, in order.
    const std::vector<LogLine> log = device.log();
    ASSERT_EQ(log.size(), 1u + 2 + 100 + 2) << device.logText();
    EXPECT_EQ(log[0].text, "Request 0 - 02");  // the handshake, host source 2
    // Zone strip, (255, 96, 0).
    EXPECT_EQ(log[1].text, "Command 1.2 0x218a 8a21ff6000");
    // Zone ring, animation id of "Comet" (0x2594), 75 ms, (138, 43, 226),
    // forwards and repeating.
    EXPECT_EQ(log[2].text, "Command 1.0 0x4bd1 d14b94254b008a2be200");

    std::vector<WireFrame> frames;
    for (std::size_t i = 3; i < 103; ++i) {
        const auto frame = asFrame(log[i]);
        ASSERT_TRUE(frame.has_value()) << log[i].text;
        EXPECT_EQ(frame->zone, kStripId);
        EXPECT_EQ(frame->data.size(), 180u);
        frames.push_back(*frame);
    }
    // The first frame whole; the second as its XOR with the first.
    EXPECT_EQ(log[3].text, "Command 1.10 0x218a 8a21b40000" + hex(cometFrame(0)));
    Bytes delta = cometFrame(1);
    for (std::size_t i = 0; i < delta.size(); ++i) {
        delta[i] ^= cometFrame(0)[i];
    }
    EXPECT_EQ(log[4].text, "Command 1.10 0x218a 8a21b40080" + hex(delta));
    // A full frame after every 30 deltas; each frame as the device shows it.
    for (std::size_t f = 0; f < frames.size(); ++f) {
        EXPECT_EQ(frames[f].delta, f % 31 != 0) << "frame " << f;
    }
    const std::vector<Bytes> shown = shownFrames(frames);
    ASSERT_EQ(shown.size(), 100u);
    for (std::size_t f = 0; f < shown.size(); ++f) {
        EXPECT_EQ(hex(shown[f]), hex(cometFrame(static_cast<int>(f % 60)))) << "frame " << f;
    }

    // The upload carries the file unchanged; then the configuration request.
    EXPECT_EQ(log[103].text,
              "File 1 - " + hex(Bytes(std::begin(kUploaded), std::end(kUploaded) - 1)));
    EXPECT_EQ(log[104].text, "Request 13 - -");
}

// Faults the examples meet: each ends the program promptly with an error
// status and a line that says what went wrong, never a crash or a hang.
struct FaultCase {
    const char* name;
    std::vector<std::string> simulator;  // no simulator when empty
    bool givePath;                       // else a path that does not exist
    int status;
    const char* says;
};

class ExampleFaults : public ExampleTest {};

TEST_P(ExampleFaults, EndWithAnErrorStatusAndSayWhy) {
    const std::vector<FaultCase> cases = {
        {"NoPort", {}, false, 2, "usage:"},
        {"MissingPort", {}, false, 1, "cannot connect to "},
        {"WrongFirmware", {"--firmware", "3.9.0"}, true, 1, "cannot connect to "},
        // The device goes away after answering the handshake: commands are
        // lost, the configuration request times out.
        {"DeviceStopsAnswering",
         {"--hangup-after", "1"},
         true,
         1,
         "request configuration: Timeout"},
        // The device serves a configuration the reader refuses.
        {"ConfigurationNotJson",
         {"--config", dir_.write("garbage.json", "{\"team\": ")},
         true,
         1,
         "parse configuration"},
        {"ConfigurationWronglyTyped",
         {"--config", dir_.write("typed.json", R"({"channels": {"c": {"length": "long"}}})")},
         true,
         1,
         "parse configuration"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<SimulatedDevice> device;
        std::vector<std::string> args;
        if (!c.simulator.empty()) {
            device.emplace(dir_, c.name, c.simulator);
            ASSERT_FALSE(device->path().empty());
        }
        if (c.status != 2) {
            args.push_back(c.givePath ? device->path() : dir_.file("no-such-port"));
        }
        ChildProcess example(GetParam().program, args);
        ASSERT_EQ(example.waitExit(kWait), c.status) << example.out() << example.err();
        EXPECT_TRUE(has(example.err(), c.says)) << example.err();
        expectNoSanitizerReport(example);
    }
}

const Example kExamples[] = {
    {"C", PELIX_EXAMPLE_C},
    {"Cpp", PELIX_EXAMPLE_CPP},
};

INSTANTIATE_TEST_SUITE_P(Programs, ExampleTest, ::testing::ValuesIn(kExamples),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Programs, ExampleFaults, ::testing::ValuesIn(kExamples),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelix::test::e2e
