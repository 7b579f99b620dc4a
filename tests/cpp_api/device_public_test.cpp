/*
 * Checks the public C++ device API from outside, in three stages. Compile-time checks make sure
 * that device classes stay fixed in place and that builder setters chain without dangling
 * references. Runtime checks cover animation defaults and a device object that has no handle,
 * which must answer every call with an error code or an empty result. End-to-end runs of Orbline
 * and Glowmast over a FarEnd byte-stream table count how often the table is closed, so that a
 * failed handshake and the end of a connected device each close it exactly once.
 */
#include <gtest/gtest.h>

#include <pelix/pelix.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/FarEnd.h"
#include "support/WaitUntil.hpp"

namespace {

using namespace std::chrono_literals;
using pelix::device::AnimationBuilder;
using pelix::device::BaseOrblineVariant;
using pelix::device::Glowmast;
using pelix::device::ImageSequenceBuilder;
using pelix::device::MatrixTextBuilder;
using pelix::device::Orbline;
using pelix::led::Animation;
using pelix::test::waitUntil;

// ---- What the types allow ----

template <typename T>
constexpr bool kFixedInPlace =
    !std::is_copy_constructible_v<T> && !std::is_move_constructible_v<T> &&
    !std::is_copy_assignable_v<T> && !std::is_move_assignable_v<T>;
// None of the four copy and move operations may be available, so a device object stays at one
// address for its whole life.
static_assert(kFixedInPlace<BaseOrblineVariant> && kFixedInPlace<Orbline> &&
              kFixedInPlace<Glowmast>);
// Subclasses such as Counting below override hooks, and the virtual destructor lets them be
// destroyed through a base pointer.
static_assert(std::has_virtual_destructor_v<BaseOrblineVariant>);

// A setter on a named builder returns it by reference; on a temporary it
// returns a new builder by value, so no chain can bind a reference to a
// builder that is about to go.
template <typename B, typename Set>
constexpr bool kChainsSafely = std::is_same_v<std::invoke_result_t<Set, B&>, B&>&&
                                   std::is_same_v<std::invoke_result_t<Set, B&&>, B> &&
                               !std::is_constructible_v<B&, std::invoke_result_t<Set, B&&>>;

// Each lambda forwards its argument with its value category, so invoke_result_t with B& reaches
// the lvalue form of the setter and with B&& the rvalue form; decltype(auto) keeps a returned
// reference a reference.
constexpr auto forZone = [](auto&& b) -> decltype(auto) {
    return std::forward<decltype(b)>(b).ForZone("z");
};
constexpr auto forGroup = [](auto&& b) -> decltype(auto) {
    return std::forward<decltype(b)>(b).ForGroup("g");
};
constexpr auto withColor = [](auto&& b) -> decltype(auto) {
    return std::forward<decltype(b)>(b).WithColor(pelix_color{1, 2, 3});
};
constexpr auto oneShot = [](auto&& b) -> decltype(auto) {
    return std::forward<decltype(b)>(b).OneShot();
};
static_assert(kChainsSafely<AnimationBuilder, decltype(forZone)>);
static_assert(kChainsSafely<AnimationBuilder, decltype(forGroup)>);
static_assert(kChainsSafely<AnimationBuilder, decltype(withColor)>);
static_assert(kChainsSafely<ImageSequenceBuilder, decltype(forZone)>);
static_assert(kChainsSafely<ImageSequenceBuilder, decltype(oneShot)>);
static_assert(kChainsSafely<MatrixTextBuilder, decltype(forGroup)>);
static_assert(kChainsSafely<MatrixTextBuilder, decltype(withColor)>);
// MatrixTextBuilder must stay usable wherever an IPelixBuilder is expected.
static_assert(std::is_base_of_v<pelix::IPelixBuilder, MatrixTextBuilder>);

// ---- Animation defaults ----

TEST(AnimationDefaults, ComeFromTheCatalogueOrTheFallback) {
    struct Case {
        int value;
        pelix_color color;
        std::chrono::milliseconds delay;
    };
    // Values with a record get their own colour and delay, while 0, 27 and 0xFFFF, the largest
    // 16-bit value, all get the fallback of {0, 0, 240} and 250 ms.
    const Case cases[] = {
        {1, {0, 0, 240}, 20000ms},     // Fill
        {12, {138, 43, 226}, 75ms},    // Comet
        {13, {255, 255, 255}, 150ms},  // Sparkle
        {0, {0, 0, 240}, 250ms},       // no record
        {27, {0, 0, 240}, 250ms},      // no record
        {0xFFFF, {0, 0, 240}, 250ms},  // no record
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The cast lets integers that name no enumerator reach defaultColor and defaultDelay,
        // which must still answer.
        const auto animation = static_cast<Animation>(c.value);
        const pelix_color color = AnimationBuilder::defaultColor(animation);
        EXPECT_EQ(color.r, c.color.r);
        EXPECT_EQ(color.g, c.color.g);
        EXPECT_EQ(color.b, c.color.b);
        EXPECT_EQ(AnimationBuilder::defaultDelay(animation), c.delay);
    }
}

// ---- A device object without a handle ----

class Counting : public BaseOrblineVariant {
  public:
    // Counts each call and then runs the base hook, so the test sees whether Disconnect reaches
    // OnDisconnect without changing what the base does.
    void OnDisconnect() override {
        ++disconnects;
        BaseOrblineVariant::OnDisconnect();
    }
    int disconnects = 0;
};

TEST(DeviceWithoutHandle, AnswersNoHandleEverywhere) {
    // Counting adds only a counter, so every answer here is BaseOrblineVariant's own for a
    // default-built object with no handle.
    Counting bare;
    std::string text = "kept";
    pelix_event record{};
    std::vector<std::uint8_t> payload{7};
    const std::uint8_t bytes[] = {1};

    EXPECT_EQ(bare.Connect(pelix_serial_io{}), PELIX_ERR_INVALID_HANDLE);
    EXPECT_EQ(bare.Connect("/dev/null"), PELIX_ERR_INVALID_HANDLE);
    EXPECT_EQ(bare.Connect("/dev/null", 9600), PELIX_ERR_INVALID_HANDLE);
    EXPECT_EQ(bare.GetLatestEvent(record), PELIX_ERR_INVALID_HANDLE);
    EXPECT_EQ(bare.RequestConfig(text, 10), PELIX_ERR_INVALID_HANDLE);
    // A failed RequestConfig must leave the output string untouched.
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(bare.SendDirectBuffer("z", bytes, 1, false), PELIX_ERR_INVALID_HANDLE);
    EXPECT_EQ(bare.SendDirectBuffer(std::uint16_t{5}, bytes, 1, false), PELIX_ERR_INVALID_HANDLE);
    // Argument checks come before the handle check: an empty handler or an empty module name gives
    // PELIX_ERR_INVALID_ARGUMENT, while valid ones give PELIX_ERR_INVALID_HANDLE.
    EXPECT_EQ(bare.AddEventHandler({}), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(bare.AddEventHandler([](const pelix::Event&) {}), PELIX_ERR_INVALID_HANDLE);
    EXPECT_EQ(bare.GetLatestModuleData("", payload), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(bare.GetLatestModuleData("m", payload), PELIX_ERR_INVALID_HANDLE);
    EXPECT_FALSE(bare.IsConnected());
    EXPECT_FALSE(bare.GetCurrentStatus().connected);
    EXPECT_FALSE(bare.GetCurrentStatus().enabled);
    // Health reads -1 with no handle; a connected device reports PELIX_STATUS_ACTIVE in the FarEnd
    // test below.
    EXPECT_EQ(bare.GetDeviceHealth(), -1);
    EXPECT_FALSE(bare.GetLatestEvent());
    EXPECT_TRUE(bare.GetEvents().empty());
    EXPECT_FALSE(bare.ApplyConfigurationJson("{}"));
    EXPECT_FALSE(bare.LoadConfigurationFromFile("/dev/null"));
    // CreateDirectLED still returns an object, just one that is not initialised.
    EXPECT_FALSE(bare.CreateDirectLED("z", 4).IsInitialized());
    EXPECT_EQ(bare.GetCBasePtr(), nullptr);

    bare.Disconnect();
    EXPECT_EQ(bare.disconnects, 1) << "Disconnect runs OnDisconnect also without a handle";
}

TEST(DeviceWithoutHandle, BuildersCheckTheTargetThenSendNothing) {
    // The device is const, so SetText, SetAnimation and SetImageSequence must be callable on a
    // const object.
    const BaseOrblineVariant bare;
    auto text = bare.SetText("hi");
    // A builder without a zone or group throws std::runtime_error on execute and stays unexecuted;
    // given a target, it counts as executed even though there is no handle to send to.
    EXPECT_THROW(text.execute(), std::runtime_error);
    EXPECT_FALSE(text.isExecuted());
    text.ForZone("z").execute();
    EXPECT_TRUE(text.isExecuted());

    auto animation = bare.SetAnimation(Animation::Comet).ForGroup("g");
    animation.execute();
    EXPECT_TRUE(animation.isExecuted());
    auto image = bare.SetImageSequence("logo").ForZone("z");
    image.execute();
    EXPECT_TRUE(image.isExecuted());
    // The image builder keeps the zone it was given and reports no group.
    EXPECT_EQ(image.getZoneId(), std::optional<std::string>("z"));
    EXPECT_FALSE(image.getGroupId());
}

TEST(DeviceWithoutHandle, ModuleDeliveriesQueueOnlyRealPayloads) {
    BaseOrblineVariant bare;
    const std::uint8_t bytes[] = {1, 2};
    // HandleModuleData is a static callback that takes the device as its last argument; a zero
    // length, a null payload, a null module name or a null device is each dropped, so nothing is
    // queued.
    BaseOrblineVariant::HandleModuleData("m", bytes, 0, &bare);
    BaseOrblineVariant::HandleModuleData("m", nullptr, 2, &bare);
    BaseOrblineVariant::HandleModuleData(nullptr, bytes, 2, &bare);
    BaseOrblineVariant::HandleModuleData("m", bytes, 2, nullptr);
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(bare.PopModuleData("m", out));

    // A real payload is queued under its module name; PopModuleData copies it out once, and after
    // that the queue for "m" is empty.
    BaseOrblineVariant::HandleModuleData("m", bytes, 2, &bare);
    EXPECT_TRUE(bare.PopModuleData("m", out));
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_FALSE(bare.PopModuleData("m", out));
}

TEST(DeviceWithoutHandle, TheDispatcherStopsAtOnce) {
    BaseOrblineVariant bare;
    pelix::modules::ModuleDataDispatcher& dispatcher = bare.GetModuleDispatcher();
    // Stop on this dispatcher returns, and a second Stop returns too; the device hands out the
    // same dispatcher object each time.
    dispatcher.Stop();
    dispatcher.Stop();
    EXPECT_EQ(&bare.GetModuleDispatcher(), &dispatcher);
}

// ---- A device over the application's own byte-stream table ----

TEST(DeviceOverOwnTable, ShakesHandsReceivesEventsAndClosesTheTableOnce) {
    // FarEnd plays the device side over a table of byte-stream functions and counts how often the
    // device closes it.
    FarEnd farEnd;
    ASSERT_TRUE(farEnd.started());
    {
        Orbline device;
        // Connect over the table runs the handshake; success leaves the device connected and
        // reporting active health.
        ASSERT_EQ(device.Connect(farEnd.table()), PELIX_OK);
        EXPECT_TRUE(device.IsConnected());
        EXPECT_EQ(device.GetDeviceHealth(), PELIX_STATUS_ACTIVE);

        std::atomic<int> connected{0};
        // Adds 1 for each connected report and 100 for each disconnected one, so a total of
        // exactly 1 later means one true and no false.
        device.SetConnectionStateCallback([&connected](bool c) { connected += c ? 1 : 100; });
        farEnd.sendEvent(PELIX_EVENT_ENABLED);
        farEnd.sendEvent(PELIX_EVENT_CONNECTED);
        std::vector<pelix::Event> events;
        // Events may arrive over several polls, so each poll's events are moved into one list
        // until both are there, in the order they were sent.
        ASSERT_TRUE(waitUntil([&] {
            for (pelix::Event& e : device.GetEvents()) {
                events.push_back(std::move(e));
            }
            return events.size() == 2;
        }));
        EXPECT_EQ(events[0].getType(), PELIX_EVENT_ENABLED);
        EXPECT_EQ(events[1].getType(), PELIX_EVENT_CONNECTED);
        EXPECT_TRUE(waitUntil([&] { return connected == 1; }));
        // While the device lives the table stays open; leaving the scope destroys the device and
        // closes it once.
        EXPECT_EQ(farEnd.closes(), 0);
    }
    EXPECT_EQ(farEnd.closes(), 1);
}

TEST(DeviceOverOwnTable, AFailedHandshakeClosesTheTable) {
    FarEnd farEnd(3);  // firmware of another major version
    ASSERT_TRUE(farEnd.started());
    Glowmast device;
    // A failed handshake is reported as PELIX_ERR_IO, and the device closes the table itself at
    // once rather than at destruction.
    EXPECT_EQ(device.Connect(farEnd.table()), PELIX_ERR_IO);
    EXPECT_FALSE(device.IsConnected());
    EXPECT_EQ(farEnd.closes(), 1);
}

}  // namespace
