#include <gtest/gtest.h>

#include <pelix/pelix.h>
#include <pelix/managers.hpp>

#include <memory>
#include <optional>
#include <string>

// Through the shared library only: what the managers answer without a
// device, and on a device that is not connected.
namespace {

using pelix::managers::ConfigManager;
using pelix::managers::EventManager;

TEST(ManagersPublic, WithoutAHandleEverythingAnswersOne) {
    ConfigManager config(nullptr);
    std::string out = "stale";
    char* block = nullptr;
    EXPECT_EQ(config.RequestConfig(out, 10), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(config.RequestConfigAlloc(&block, 10), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(config.SetConfig("{}"), PELIX_ERR_INVALID_ARGUMENT);

    EventManager events(nullptr);
    pelix_event event{};
    EXPECT_EQ(events.AddEventHandler([](const pelix_event&) {}), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(events.GetLatestEvent(event), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(events.GetLatestEvent(), std::nullopt);
    EXPECT_TRUE(events.GetEvents().empty());
}

TEST(ManagersPublic, OnADeviceThatIsNotConnected) {
    orb_base_t handle{};
    ASSERT_EQ(pelix_CreateGlowmast(&handle), PELIX_OK);
    {
        ConfigManager config(&handle);
        EXPECT_EQ(config.SetConfig(""), PELIX_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(config.SetConfig("{}"), PELIX_ERR_NOT_CONNECTED);
        std::string out = "stale";
        EXPECT_EQ(config.RequestConfig(out, 10), PELIX_ERR_TIMEOUT);
        EXPECT_TRUE(out.empty());

        EventManager events(&handle);
        pelix_event event{};
        EXPECT_EQ(events.GetLatestEvent(event), PELIX_ERR_NOT_CONNECTED);
        EXPECT_EQ(events.GetLatestEvent(), std::nullopt);
        EXPECT_TRUE(events.GetEvents().empty());
        EXPECT_EQ(events.AddEventHandler([](const pelix_event&) {}), PELIX_OK);
        EXPECT_EQ(events.AddEventHandler({}), PELIX_OK);
    }
    pelix_DestroyGlowmast(&handle);
}

// Both orders of destruction with a registered manager; the sanitizer build
// catches a device that reaches a destroyed manager or a manager that reaches
// a destroyed device.
TEST(ManagersPublic, ManagerAndHandleGoInEitherOrder) {
    for (const bool managerFirst : {true, false}) {
        orb_base_t* handle = nullptr;
        ASSERT_EQ(pelix_CreateOrblineAlloc(&handle), PELIX_OK);
        auto events = std::make_unique<EventManager>(handle);
        auto owned = std::make_shared<int>(1);
        ASSERT_EQ(events->AddEventHandler([owned](const pelix_event&) {}), PELIX_OK);
        if (managerFirst) {
            events.reset();
            pelix_DestroyOrblineAlloc(handle);
        } else {
            pelix_DestroyOrblineAlloc(handle);
            events.reset();
        }
        EXPECT_EQ(owned.use_count(), 1) << "the handlers went with the manager";
    }
}

}  // namespace
