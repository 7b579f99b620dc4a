// A tour of the Pelix C++ interface with one Orbline device.
//
//   pelix-example-cpp PORT [CONFIG.json]
//
// PORT is the device's serial port, or the path the device simulator prints.
// With CONFIG.json, that configuration is uploaded before it is read back.
// Exits 0 when every step worked, 1 when one failed, 2 for bad arguments.
//
// Build it against an installed library with (pelix/pelix.hpp includes the
// configuration reader's header, which needs nlohmann json's headers)
//   c++ -std=c++17 main.cpp $(pkg-config --cflags --libs pelix nlohmann_json)

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "pelix/pelix.hpp"

namespace {

constexpr std::size_t kStripLeds = 60;  // the "strip" zone of the device's configuration
constexpr std::size_t kCometTail = 8;   // LEDs lit behind the comet's head
constexpr int kFrames = 100;
constexpr auto kFrameTime = std::chrono::milliseconds(20);
constexpr int kFullFrameEvery = 30;  // deltas between full frames
constexpr auto kEventTime = std::chrono::seconds(3);

int failures = 0;

bool check(const char* step, bool ok) {
    if (!ok) {
        std::fprintf(stderr, "%s failed\n", step);
        ++failures;
    }
    return ok;
}

bool check(const char* step, pelix_error rc) {
    if (rc != PELIX_OK) {
        std::fprintf(stderr, "%s: %s\n", step, Pelix_ErrorString(rc));
        ++failures;
    }
    return rc == PELIX_OK;
}

// A comet on the strip: its head at `head`, its tail fading behind it and
// wrapping round the end.
std::vector<pelix_color> cometFrame(std::size_t head) {
    std::vector<pelix_color> leds(kStripLeds, pelix_color{0, 0, 0});
    for (std::size_t i = 0; i < kCometTail; ++i) {
        pelix_color& led = leds[(head + kStripLeds - i) % kStripLeds];
        led.g = static_cast<std::uint8_t>(200 * (kCometTail - i) / kCometTail);
        led.b = static_cast<std::uint8_t>(255 * (kCometTail - i) / kCometTail);
    }
    return leds;
}

// Prints an event as the C interface renders one.
void printEvent(const pelix::Event& event) {
    pelix_event record{};
    record.type = event.getType();
    std::memcpy(record.data.raw, event.getData(), sizeof record.data.raw);
    record.extra_message = event.getExtraMessage();
    char line[160];
    pelix_snprintf_event(line, sizeof line, &record);
    std::printf("%s\n", line);
}

// Streams a comet along the strip: the first frame goes out whole, later
// ones as XOR deltas against the one before, with a full frame every so
// often so that a device that missed one catches up.
void streamComet(pelix::device::Orbline& device) {
    pelix::device::DirectLED led = device.CreateDirectLED("strip", kStripLeds, kFullFrameEvery);
    int sent = 0;
    for (int f = 0; f < kFrames; ++f) {
        if (check("frame", led.Update(cometFrame(static_cast<std::size_t>(f) % kStripLeds)))) {
            ++sent;
        }
        std::this_thread::sleep_for(kFrameTime);
    }
    std::printf("streamed %d of %d frames to %s (%zu LEDs)\n", sent, kFrames, led.GetZoneId(),
                led.GetLength());
}

// Fetches the device's configuration and lists its zones and modules.
void listConfig(pelix::device::Orbline& device) {
    std::string text;
    if (!check("request configuration", device.RequestConfig(text, 2000))) {
        return;
    }
    try {
        const auto config = pelix::config::ParseConfig(text);
        if (!check("parse configuration", config.has_value())) {
            return;
        }
        // A list the text does not hold is left empty (nullopt).
        if (config->channels) {
            for (const auto& channel : *config->channels) {
                std::printf("channel %s\n", channel.id.c_str());
                for (const auto& zone : channel.zones) {
                    std::printf("  zone %s: %u LEDs\n", zone.id.c_str(),
                                static_cast<unsigned>(zone.ledCount()));
                }
            }
        }
        if (config->sensors) {
            for (const auto& module : *config->sensors) {
                // The C interface numbers the connections the same way.
                const int connection = static_cast<int>(module.connection);
                std::printf("module %s: %s over %s, every %u ms\n", module.id.c_str(),
                            module.type.c_str(), pelix_ModuleConnectionTypeToString(connection),
                            static_cast<unsigned>(module.pollingRateMs));
            }
        }
    } catch (const std::exception& e) {  // a member of the wrong type
        check("parse configuration", false);
        std::fprintf(stderr, "%s\n", e.what());
    }
}

// Prints the device's events and its module data for a few seconds.
void watchEvents(pelix::device::Orbline& device) {
    int records = 0;
    // Called inside PollModules, on this thread.
    device.RegisterModule("temp", [&records](const std::vector<std::uint8_t>& data) {
        unsigned long counter = 0;
        for (std::size_t i = 0; i < data.size() && i < 4; ++i) {
            counter |= static_cast<unsigned long>(data[i]) << (8 * i);
        }
        std::printf("module temp: %zu bytes, counter %lu\n", data.size(), counter);
        ++records;
    });
    int events = 0;
    const auto end = std::chrono::steady_clock::now() + kEventTime;
    while (std::chrono::steady_clock::now() < end) {
        for (const pelix::Event& event : device.GetEvents()) {
            printEvent(event);
            ++events;
        }
        device.PollModules();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::printf("%d events and %d module records in %lld s\n", events, records,
                static_cast<long long>(kEventTime.count()));
}

int run(const std::string& port, const char* configPath) {
    std::printf("Pelix %s\n", pelix_GetVersion());
    pelix::device::Orbline device;  // owns a device handle until it goes

    // Opens the port at the default 115200 baud and waits for the handshake.
    if (device.Connect(port) != PELIX_OK) {
        std::fprintf(stderr, "cannot connect to %s\n", port.c_str());
        return 1;
    }
    // The interface reports the link and the device's health; the firmware
    // version in the handshake is not among what it offers.
    const pelix_connection_status status = device.GetCurrentStatus();
    std::printf("connected to %s: %s, enabled: %s, health: %s\n", port.c_str(),
                status.connected ? "yes" : "no", status.enabled ? "yes" : "no",
                pelix_StatusToString(device.GetDeviceHealth()));

    // Commands are sent without waiting for the device, and report nothing.
    device.SetColor("strip", pelix_color{255, 96, 0});
    std::printf("strip set to amber\n");
    // Starts from Comet's own colour and pace; WithColor, WithDelay,
    // Reversed and OneShot would change them.
    device.SetAnimation(pelix::led::Animation::Comet).ForZone("ring").execute();
    std::printf("ring runs Comet\n");

    streamComet(device);
    if (configPath != nullptr &&
        check("upload configuration", device.LoadConfigurationFromFile(configPath))) {
        std::printf("uploaded %s\n", configPath);
    }
    listConfig(device);
    watchEvents(device);

    device.Disconnect();  // the destructor would disconnect too
    std::printf("disconnected; %d step(s) failed\n", failures);
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s PORT [CONFIG.json]\n", argv[0]);
        return 2;
    }
    try {
        return run(argv[1], argc == 3 ? argv[2] : nullptr);
    } catch (const std::exception& e) {  // no memory for a device handle
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
