/*
 * Drives DirectLED directly on a C orb_base_t handle that a test peer answers, and compares the
 * SetDirectBuffer commands the peer received, as hex. The fixture connects the handle before each
 * test, and sent() takes what the peer recorded, so each comparison covers only the commands since
 * the previous one. Cases cover full and delta frames, the refresh interval, recovery after a
 * failed send, objects whose C object cannot be made, moves, and a DirectLED that outlives the C++
 * device that made it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DeviceOnPeer.hpp"
#include "pelix/device.hpp"
#include "pelix/direct_led.hpp"
#include "pelix/pelix.h"
#include "support/Bytes.hpp"
#include "support/PeerSerialTable.hpp"

// DirectLED on a C device handle, which the test peer answers. The leak and
// double-free checks of the sanitizer build stand for "exactly one destroy".
namespace direct_led_handle_test {

using pelix::device::DirectLED;
using pelix::test::Bytes;
using pelix::test::fromHex;
using pelix::test::HandleOnPeer;
using pelix::test::toHex;
using pelix::test::TransmissionType;

class DirectLEDOnHandle : public ::testing::Test {
  protected:
    // ASSERT in SetUp stops the test before its body if the peer cannot be connected.
    void SetUp() override { ASSERT_EQ(device.connect(), PELIX_OK); }

    // The SetDirectBuffer commands sent since the last call, as hex.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (const auto& m : device.sent()) {
            // Every recorded transmission must be a command; its payload is turned into hex for
            // comparison.
            EXPECT_EQ(m.type, TransmissionType::Command);
            out.push_back(toHex(m.payload));
        }
        return out;
    }

    // Passing the literal through fromHex and then toHex gives it the same form as sent()
    // produces.
    static std::string command(const char* hex) { return toHex(fromHex(hex)); }

    // The peer-backed handle is built as an Orbline through pelix_CreateOrbline.
    HandleOnPeer device{pelix_CreateOrbline};
};

TEST_F(DirectLEDOnHandle, FramesGoOutFullThenAsDeltas) {
    // Two LEDs at three bytes each make six expected bytes.
    DirectLED led(&device.handle, "zone1", 2, 0);
    ASSERT_TRUE(led.IsInitialized());
    EXPECT_EQ(led.GetLength(), 2u);
    EXPECT_EQ(led.GetExpectedBufferLength(), 6u);
    EXPECT_STREQ(led.GetZoneId(), "zone1");

    const Bytes a = {1, 2, 3, 4, 5, 6};
    const std::vector<pelix_color> b = {{1, 2, 3}, {4, 5, 7}};
    ASSERT_TRUE(led.UpdateRaw(a.data(), a.size()));
    ASSERT_TRUE(led.Update(b));
    ASSERT_TRUE(led.ForceFullUpdate(b.data(), 1));
    ASSERT_TRUE(led.ForceFullUpdateRaw(a.data(), 5));
    // The first frame goes out full and the second as a delta against it; both forced updates go
    // out full, with their shorter input filled with zeros.
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          command("01 0A 4F 24 08 00 00 01 02 03 04 05 06 00 00"),
                          command("01 0A 4F 24 08 00 80 00 00 00 00 00 01 00 00"),
                          command("01 0A 4F 24 08 00 00 01 02 03 00 00 00 00 00"),
                          command("01 0A 4F 24 08 00 00 01 02 03 04 05 00 00 00"),
                      }));
}

TEST_F(DirectLEDOnHandle, RefreshIntervalAndResetReachTheCObject) {
    // The last argument is the full-refresh interval.
    DirectLED led(&device.handle, "zone1", 1, 1);
    const Bytes a = {9, 9, 9};
    std::string kinds;
    const auto update = [&] {
        ASSERT_TRUE(led.UpdateRaw(a.data(), a.size()));
        const auto commands = device.sent();
        ASSERT_EQ(commands.size(), 1u);
        // Bit 0x80 of payload byte 6 tells a delta command from a full one.
        kinds += (commands[0].payload[6] & 0x80) ? 'D' : 'F';
    };
    update();
    update();
    update();
    led.SetFullRefreshInterval(0);
    update();
    update();
    led.Reset();
    update();
    // With interval 1 a full frame follows each delta (F D F), interval 0 leaves only deltas (D
    // D), and Reset makes the next frame full (F).
    EXPECT_EQ(kinds, "FDFDDF");
}

TEST_F(DirectLEDOnHandle, AFailedSendMakesTheNextFrameFull) {
    DirectLED led(&device.handle, "zone1", 1, 0);
    const Bytes a = {1, 2, 3};
    const Bytes b = {4, 5, 6};
    ASSERT_TRUE(led.UpdateRaw(a.data(), a.size()));
    // Disconnecting the handle under the DirectLED makes its next send fail.
    ASSERT_EQ(pelix_Disconnect(&device.handle), PELIX_OK);
    EXPECT_FALSE(led.UpdateRaw(b.data(), b.size())) << "not connected";
    ASSERT_EQ(device.connect(), PELIX_OK);
    ASSERT_TRUE(led.UpdateRaw(b.data(), b.size()));
    EXPECT_EQ(sent(), (std::vector<std::string>{command("01 0A 4F 24 04 00 00 04 05 06 00")}))
        << "full: the device may have lost the frame the delta would build on";
}

TEST_F(DirectLEDOnHandle, ObjectsWhoseCObjectCannotBeMade) {
    orb_base_t empty{};
    struct Case {
        const char* name;
        orb_base_t* handle;
        std::size_t count;
    };
    // Each case leaves the object uninitialised while it keeps its zone and count; 1359 LEDs is
    // one more than fits one transmission.
    const std::vector<Case> cases = {
        {"null handle", nullptr, 2},
        {"empty handle", &empty, 2},
        {"no LEDs", &device.handle, 0},
        {"frame too long for one transmission", &device.handle, 1359},
    };
    for (const Case& c : cases) {
        DirectLED led(c.handle, "ring", c.count, 0);
        EXPECT_FALSE(led.IsInitialized()) << c.name;
        EXPECT_STREQ(led.GetZoneId(), "ring") << c.name;
        EXPECT_EQ(led.GetLength(), c.count) << c.name;
        const Bytes raw(3, 1);
        const pelix_color color{1, 1, 1};
        EXPECT_FALSE(led.UpdateRaw(raw.data(), raw.size())) << c.name;
        EXPECT_FALSE(led.Update(&color, 1)) << c.name;
        EXPECT_FALSE(led.ForceFullUpdateRaw(raw.data(), raw.size())) << c.name;
        EXPECT_FALSE(led.ForceFullUpdate(&color, 1)) << c.name;
        // Reset and SetFullRefreshInterval on such an object must simply return.
        led.Reset();
        led.SetFullRefreshInterval(2);
    }
    // None of the cases reaches the peer.
    EXPECT_TRUE(sent().empty());
}

TEST_F(DirectLEDOnHandle, MovesHandTheCObjectOver) {
    const Bytes a = {1, 2, 3};
    const Bytes b = {1, 2, 4};
    // The source lives on the heap so it can be destroyed after the move, where the sanitizer
    // build would catch a second destroy of the C object.
    auto source = std::make_unique<DirectLED>(&device.handle, "zone1", 1, 0);
    ASSERT_TRUE(source->UpdateRaw(a.data(), a.size()));

    DirectLED moved(std::move(*source));
    // The moved-from object is left empty: no C object, no zone, length 0, and updates fail.
    EXPECT_FALSE(source->IsInitialized());
    EXPECT_EQ(source->GetZoneId(), nullptr);
    EXPECT_EQ(source->GetLength(), 0u);
    EXPECT_FALSE(source->UpdateRaw(a.data(), a.size()));
    source.reset();  // destroys nothing of the C object

    ASSERT_TRUE(moved.UpdateRaw(b.data(), b.size()));
    EXPECT_STREQ(moved.GetZoneId(), "zone1");

    // The target's own C object is destroyed, the source's taken over.
    DirectLED target(&device.handle, "zone2", 3, 0);
    ASSERT_TRUE(target.IsInitialized());
    // The last two commands are the same delta, since b after a and a after b XOR to the same
    // bytes; the target's own zone2 object sends nothing.
    target = std::move(moved);
    EXPECT_STREQ(target.GetZoneId(), "zone1");
    ASSERT_TRUE(target.UpdateRaw(a.data(), a.size()));

    EXPECT_EQ(sent(), (std::vector<std::string>{
                          command("01 0A 4F 24 04 00 00 01 02 03 00"),
                          command("01 0A 4F 24 04 00 80 00 00 07 00"),
                          command("01 0A 4F 24 04 00 80 00 00 07 00"),
                      }));
}

// Made by a connected device that then goes: the frames that reached the
// device were sent, and from the destroy on the object is detached.
TEST(DirectLEDOnDevice, OutlivingAConnectedDeviceAnswersFalse) {
    // DeviceOnPeer holds the device so that the test can destroy it while the DirectLED it made
    // lives on.
    pelix::test::DeviceOnPeer<pelix::device::Orbline> link;
    ASSERT_EQ(link.connect(), PELIX_OK);
    DirectLED led = link.device->CreateDirectLED("zone1", 2);
    const Bytes a = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(led.UpdateRaw(a.data(), a.size()));
    EXPECT_EQ(link.commands().size(), 1u);
    link.device.reset();
    EXPECT_FALSE(led.IsInitialized());
    EXPECT_FALSE(led.UpdateRaw(a.data(), a.size()));
    EXPECT_FALSE(led.ForceFullUpdate(std::vector<pelix_color>(2, pelix_color{1, 2, 3})));
    EXPECT_EQ(led.GetLength(), 2u);
    EXPECT_STREQ(led.GetZoneId(), "zone1");
}

}  // namespace direct_led_handle_test
