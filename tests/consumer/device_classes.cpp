// The C++ device classes of the installed package, driven over the
// application's own byte-stream table.
#include <pelix/pelix.hpp>

#include <chrono>
#include <cstdio>
#include <thread>

#include "FarEnd.h"

// Drives the installed C++ Orbline class over a FarEnd's table. It connects, checks the handshake
// and health, and sends a one-shot comet animation. It then waits up to five seconds for the
// single event the far end sends, and after the device's scope ends it requires the table to have
// been closed once. It returns 0, or 1 with a message at the first failure.
int runDeviceClasses() {
    FarEnd farEnd;
    if (!farEnd.started()) {
        std::fprintf(stderr, "far end did not start\n");
        return 1;
    }
    {
        pelix::device::Orbline device;
        if (device.Connect(farEnd.table()) != PELIX_OK || !device.IsConnected() ||
            device.GetDeviceHealth() != PELIX_STATUS_ACTIVE) {
            std::fprintf(stderr, "no handshake over the table\n");
            return 1;
        }
        device.SetAnimation(pelix::led::Animation::Comet).ForZone("ring").OneShot().execute();
        farEnd.sendEvent(PELIX_EVENT_ENABLED);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::size_t events = 0;
        // The loop polls every millisecond and stops at the first non-empty batch, so a batch of
        // two would still fail below.
        while (events == 0 && std::chrono::steady_clock::now() < deadline) {
            events = device.GetEvents().size();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (events != 1) {
            std::fprintf(stderr, "event not received\n");
            return 1;
        }
    }
    if (farEnd.closes() != 1) {
        std::fprintf(stderr, "table closed %d times\n", farEnd.closes());
        return 1;
    }
    return 0;
}
