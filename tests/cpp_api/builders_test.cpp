/*
 * Tests that the C++ command builders turn a chain of setters into exactly one command of known
 * bytes over a DeviceOnPeer link, and that each builder sends at most once. The parameterised
 * BuilderWire suite runs each WireCase chain on a freshly connected Orbline. It compares the
 * single payload in hex with bytes built by command and animationBody. The BuilderOnPeer cases on
 * a Glowmast cover a second execute, a missing target, over-long text on connected and unconnected
 * devices, and builders destroyed without execute.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceOnPeer.hpp"
#include "foundation/IDCreator.hpp"
#include "pelix/builders.hpp"
#include "pelix/device.hpp"
#include "support/Bytes.hpp"
#include "support/CommandBytes.hpp"

namespace builders_test {

using namespace std::chrono_literals;
using pelix::device::BaseOrblineVariant;
using pelix::device::Glowmast;
using pelix::device::Orbline;
using pelix::internal::IDCreator;
using pelix::led::Animation;
using pelix::test::Bytes;
using pelix::test::cat;
using pelix::test::DeviceOnPeer;
using pelix::test::flagsFromByte;
using pelix::test::idOf;
using pelix::test::le16;
using pelix::test::textCommand;
using pelix::test::toHex;

// {1, command type}, target, then the command's own bytes.
Bytes command(std::uint8_t type, std::string_view target, const Bytes& rest) {
    // The first byte is always 1. The target's id fills bytes 2 and 3. The cases pair animation
    // types 0 and 1 with zone and group, image sequences 6 and 7 likewise.
    return cat({{1, type}, idOf(target), rest});
}

// Builds an animation's own bytes: the id of its name, the delay as two little-endian bytes, three
// colour bytes, then one flag byte.
Bytes animationBody(std::string_view name, std::uint16_t delayMs, const Bytes& color,
                    std::uint8_t flags) {
    return cat({idOf(name), le16(delayMs), color, {flags}});
}

// k24 is the longest text a builder sends. k25 is one byte over and meets the length check.
const std::string k24 = "abcdefghijklmnopqrstuvwx";
const std::string k25 = k24 + "y";

// Holds a label for the test name, the builder chain to run on the device, and the exact payload
// it must send.
struct WireCase {
    const char* name;
    std::function<void(const BaseOrblineVariant&)> run;
    Bytes expected;
};

const WireCase kWireCases[] = {
    {"AnimationDefaultsOfComet",
     [](const BaseOrblineVariant& d) {
         d.SetAnimation(Animation::Comet).ForZone("zone1").execute();
     },
     command(0, "zone1", animationBody("Comet", 75, {138, 43, 226}, 0))},
    {"AnimationDefaultsOfFillOnAGroup",
     [](const BaseOrblineVariant& d) {
         d.SetAnimation(Animation::Fill).ForGroup("front").execute();
     },
     command(1, "front", animationBody("Fill", 20000, {0, 0, 240}, 0))},
    {"AnimationDefaultsOfSparkle",
     [](const BaseOrblineVariant& d) {
         d.SetAnimation(Animation::Sparkle).ForZone("zone1").execute();
     },
     command(0, "zone1", animationBody("Sparkle", 150, {255, 255, 255}, 0))},
    {"AnimationWithoutARecord0",
     [](const BaseOrblineVariant& d) {
         // Animation values without a record, 0 here and 27 below, fall back to the name None, a
         // 250 ms delay and the colour 0, 0, 240.
         d.SetAnimation(static_cast<Animation>(0)).ForZone("zone1").execute();
     },
     command(0, "zone1", animationBody("None", 250, {0, 0, 240}, 0))},
    {"AnimationWithoutARecord27",
     [](const BaseOrblineVariant& d) {
         d.SetAnimation(static_cast<Animation>(27)).ForZone("zone1").execute();
     },
     command(0, "zone1", animationBody("None", 250, {0, 0, 240}, 0))},
    {"AnimationEverySetterAndALongDelay",
     [](const BaseOrblineVariant& d) {
         // 70000 ms does not fit two bytes, and the expected 4464 is 70000 modulo 65536. Reversed
         // and OneShot together give the flag byte 0x03.
         d.SetAnimation(Animation::Comet)
             .ForZone("zone1")
             .WithColor({1, 2, 3})
             .WithDelay(70000ms)
             .Reversed()
             .OneShot()
             .execute();
     },
     command(0, "zone1", animationBody("Comet", 4464, {1, 2, 3}, 0x03))},
    {"ZoneWinsOverGroup",
     [](const BaseOrblineVariant& d) {
         // A zone set after a group wins: type 0 and the zone's id go out, as if no group had been
         // named.
         d.SetAnimation(Animation::Comet).ForGroup("front").ForZone("zone1").execute();
     },
     command(0, "zone1", animationBody("Comet", 75, {138, 43, 226}, 0))},
    {"ImageSequenceDefaults",
     [](const BaseOrblineVariant& d) { d.SetImageSequence("logo").ForZone("zone1").execute(); },
     command(6, "zone1", cat({idOf("logo"), {255, 255, 255, 0x01}}))},
    {"ImageSequenceOwnColoursOnceOnAGroup",
     [](const BaseOrblineVariant& d) {
         // With ApplyColor(false) and OneShot, the flag byte changes from the default 0x01 to
         // 0x02, and the given colour replaces white.
         d.SetImageSequence("logo")
             .ForGroup("front")
             .WithColor({4, 5, 6})
             .ApplyColor(false)
             .OneShot()
             .execute();
     },
     command(7, "front", cat({idOf("logo"), {4, 5, 6, 0x02}}))},
    {"MatrixTextDefaults",
     [](const BaseOrblineVariant& d) { d.SetText("hi").ForZone("zone1").execute(); },
     textCommand(
         {8, idOf("zone1"), false, {255, 255, 255}, 0, "hi", 50, {0, 0, 0}, 0, 0, 0x01, 0})},
    {"MatrixTextEverySetterOnAGroup",
     [](const BaseOrblineVariant& d) {
         // Every text setter at once on a group. WithYOffset(-3) goes out as the byte 0xFD, the
         // two's-complement form of -3.
         d.SetText("abc")
             .ForGroup("front")
             .WithColor({1, 2, 3})
             .WithBackground({7, 8, 9})
             .WithDelay(100ms)
             .WithScrollDirection(0x102)
             .WithFont(2)
             .WithAlign(1)
             .WithFlags(flagsFromByte(0x0C))
             .WithYOffset(-3)
             .OneShot()
             .execute();
     },
     textCommand({9, idOf("front"), true, {1, 2, 3}, 2, "abc", 100, {7, 8, 9}, 2, 1, 0x0C, 0xFD})},
    {"MatrixTextOf24Bytes",
     [](const BaseOrblineVariant& d) { d.SetText(k24).ForZone("zone1").execute(); },
     textCommand({8, idOf("zone1"), false, {255, 255, 255}, 0, k24, 50, {0, 0, 0}, 0, 0, 0x01, 0})},
};

// Lets gtest name a case by its label in failure output instead of dumping the struct.
void PrintTo(const WireCase& c, std::ostream* os) {
    *os << c.name;
}

class BuilderWire : public ::testing::TestWithParam<WireCase> {};

// Compares hex strings so that a mismatch shows up as readable bytes.
TEST_P(BuilderWire, SendsOneCommand) {
    DeviceOnPeer<Orbline> link;
    ASSERT_EQ(link.connect(), PELIX_OK);
    GetParam().run(*link.device);
    const std::vector<Bytes> sent = link.commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(toHex(sent[0]), toHex(GetParam().expected));
}

// Each instance is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Builders, BuilderWire, ::testing::ValuesIn(kWireCases),
                         [](const auto& info) { return std::string(info.param.name); });

class BuilderOnPeer : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(link.connect(), PELIX_OK); }
    DeviceOnPeer<Glowmast> link;
};

// After the first execute the builder is spent. Later target changes and a second execute send
// nothing, and the one command still carries zone1's id in bytes 2 and 3.
TEST_F(BuilderOnPeer, SendsAtMostOnceWhateverChangesAfterwards) {
    auto builder = link.device->SetAnimation(Animation::Blink);
    builder.ForZone("zone1");
    builder.execute();
    EXPECT_TRUE(builder.isExecuted());
    builder.ForZone("zone2").ForGroup("front");
    builder.execute();
    const std::vector<Bytes> sent = link.commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Bytes(sent[0].begin() + 2, sent[0].begin() + 4), idOf("zone1"));
}

// Without a target, execute throws runtime_error before sending and leaves the builder unexecuted.
// The same builder then sends once after ForZone.
TEST_F(BuilderOnPeer, WithoutATargetThrowsAndCanBeCorrected) {
    auto text = link.device->SetText("hi");
    try {
        text.execute();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Must call ForZone() or ForGroup() before executing");
    }
    EXPECT_FALSE(text.isExecuted());
    EXPECT_TRUE(link.commands().empty());
    text.ForZone("zone1").execute();
    EXPECT_TRUE(text.isExecuted());
    EXPECT_EQ(link.commands().size(), 1u);
}

// On a connected device, a 25-byte text throws length_error, nothing reaches the peer and the
// builder stays unexecuted.
TEST_F(BuilderOnPeer, OverLongTextThrowsOnAConnectedDeviceAndStaysUnexecuted) {
    auto text = link.device->SetText(k25);
    text.ForZone("zone1");
    try {
        text.execute();
        FAIL() << "no exception";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "Matrix text exceeds maximum length of 24 characters");
    }
    EXPECT_FALSE(text.isExecuted());
    EXPECT_TRUE(link.commands().empty());
}

// On a device never connected the same text does not throw. The builder counts as executed, and
// the peer receives nothing at all.
TEST(BuilderUnconnected, OverLongTextIsMarkedExecutedAndNothingIsSent) {
    DeviceOnPeer<Orbline> link;  // never connected
    auto text = link.device->SetText(k25);
    text.ForGroup("front");
    EXPECT_NO_THROW(text.execute());
    EXPECT_TRUE(text.isExecuted());
    EXPECT_TRUE(link.sent().empty());
}

// Builders that go out of scope without execute send no command, including those given a target in
// the same expression.
TEST_F(BuilderOnPeer, DestroyingABuilderSendsNothing) {
    {
        auto animation = link.device->SetAnimation(Animation::Comet);
        animation.ForZone("zone1");
        auto image = link.device->SetImageSequence("logo").ForZone("zone1");
        auto text = link.device->SetText("hi").ForGroup("front");
    }
    EXPECT_TRUE(link.commands().empty());
}

}  // namespace builders_test
