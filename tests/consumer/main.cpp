// A minimal C++ application of the installed package.
#include <pelix/pelix.h>
#include <pelix/animation.hpp>
#include <pelix/config.hpp>
#include <pelix/direct_led.hpp>
#include <pelix/event.hpp>
#include <pelix/managers.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Defined in device_classes.cpp. It runs first, so a failure there ends the program before any
// check below.
int runDeviceClasses();

int main() {
    if (runDeviceClasses() != 0) {
        return 1;
    }
    // The conversion to the C numbering must give 26 for Heartbeat.
    if (pelix::led::to_c_animation(pelix::led::Animation::Heartbeat) != 26) {
        return 1;
    }
    // An empty JSON object must parse to a configuration, not to std::nullopt.
    if (pelix::config::ParseConfig(std::string("{}")) == std::nullopt) {
        std::fprintf(stderr, "empty configuration refused\n");
        return 1;
    }
    // A frame streamed through a send function of the application's own.
    std::size_t sentBytes = 0;
    // The send function only sums the byte counts it is handed and always reports PELIX_OK.
    pelix::device::DirectLED led(
        [&sentBytes](std::uint16_t, const std::uint8_t*, std::size_t count, bool) {
            sentBytes += count;
            return PELIX_OK;
        },
        "zone1", 3, 0);
    const std::vector<pelix_color> frame(3, pelix_color{1, 2, 3});
    // Three colours are nine bytes, yet the counted bytes must total 12, so the count covers more
    // than the colours.
    if (!led.Update(frame) || sentBytes != 12) {
        std::fprintf(stderr, "direct-LED frame not handed on\n");
        return 1;
    }
    // Managers on a device that is not connected; the manager goes first.
    orb_base_t handle{};
    if (pelix_CreateOrbline(&handle) != PELIX_OK) {
        return 1;
    }
    {
        // Both managers take the handle's address, and the braces end them before the handle is
        // destroyed below.
        pelix::managers::EventManager events(&handle);
        pelix::managers::ConfigManager config(&handle);
        // On a handle never connected, adding a handler still succeeds and there is no latest
        // event. SetConfig alone reports not connected.
        if (events.AddEventHandler([](const pelix_event&) {}) != PELIX_OK ||
            events.GetLatestEvent().has_value() ||
            config.SetConfig("{}") != PELIX_ERR_NOT_CONNECTED) {
            std::fprintf(stderr, "managers answered wrongly\n");
            pelix_DestroyOrbline(&handle);
            return 1;
        }
    }
    pelix_DestroyOrbline(&handle);
    pelix_event record{};
    record.extra_message = "text";
    // The record's text is a string literal, and the copied Event must give the same text back.
    const pelix::Event event(record);
    const pelix::Event copy = event;
    if (std::strcmp(copy.getExtraMessage(), "text") != 0) {
        return 1;
    }
    // Code 0 must read "OK", and the exit status is the result of that comparison.
    return std::strcmp(Pelix_ErrorString(0), "OK") == 0 ? 0 : 1;
}
