/*
 * Exercises ConfigManager and EventManager through the public headers only: with a null handle, on
 * a device that was created but never connected, in both orders of destroying manager and device,
 * after the device under them is gone, and through the exported C callback. expectDetachedAfter
 * holds the shared checks for a detached manager pair, and destroyTheCppDevice and
 * ManagersOutlivingACHandle feed it C++ device objects and C handles. Handles come from an
 * in-place create into a stack orb_base_t or from an Alloc create, and each is paired with its
 * matching destroy call.
 */
#include <gtest/gtest.h>

#include <pelix/pelix.h>
#include <pelix/device.hpp>
#include <pelix/managers.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Through the shared library only: what the managers answer without a
// device, on a device that is not connected, and once their device has gone.
namespace {

using pelix::managers::ConfigManager;
using pelix::managers::EventManager;

TEST(ManagersPublic, WithoutAHandleEverythingAnswersOne) {
    ConfigManager config(nullptr);
    std::string out = "stale";
    char* block = nullptr;
    // With no handle, each call returns PELIX_ERR_INVALID_ARGUMENT, and RequestConfigAlloc leaves
    // the out pointer null.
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
        // An empty JSON string is refused as an argument error before the connection is looked at,
        // while "{}" gets as far as the missing connection.
        EXPECT_EQ(config.SetConfig(""), PELIX_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(config.SetConfig("{}"), PELIX_ERR_NOT_CONNECTED);
        std::string out = "stale";
        // A config request on the unconnected device waits out its time-out of 10 instead of
        // reporting not-connected, and it still clears the stale output.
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
        // The lambda's captured copy raises the count to 2; a count of 1 afterwards shows that the
        // handler was released, whichever side went first.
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

// Two managers made on `handle`, then `destroy` ends the device: every call
// answers 2 or an empty result, and nothing freed is read (the sanitizer
// build checks that); the managers go last.
void expectDetachedAfter(orb_base_t* handle, const std::function<void()>& destroy) {
    ConfigManager config(handle);
    EventManager events(handle);
    // Registered while the device is alive, so a registration for this manager exists on the
    // device when destroy runs.
    ASSERT_EQ(events.AddEventHandler([](const pelix_event&) {}), PELIX_OK);
    destroy();

    pelix_event event{};
    // After destroy, calls return PELIX_ERR_INVALID_HANDLE rather than the argument error of a
    // null handle, even when the same orb_base_t again holds a new device.
    EXPECT_EQ(events.AddEventHandler([](const pelix_event&) {}), PELIX_ERR_INVALID_HANDLE);
    EXPECT_EQ(events.GetLatestEvent(event), PELIX_ERR_INVALID_HANDLE);
    EXPECT_EQ(events.GetLatestEvent(), std::nullopt);
    EXPECT_TRUE(events.GetEvents().empty());

    std::string out;
    char* block = nullptr;
    EXPECT_EQ(config.RequestConfig(out, 10), PELIX_ERR_INVALID_HANDLE);
    EXPECT_EQ(config.RequestConfigAlloc(&block, 10), PELIX_ERR_INVALID_HANDLE);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(config.SetConfig("{}"), PELIX_ERR_INVALID_HANDLE);
    // A copy of a detached ConfigManager is detached too.
    ConfigManager copy = config;
    EXPECT_EQ(copy.SetConfig("{}"), PELIX_ERR_INVALID_HANDLE);
}

template <typename Model>
void destroyTheCppDevice() {
    // std::in_place builds the device inside the optional, so reset() in the destroy callback ends
    // it while the managers made inside expectDetachedAfter are still alive.
    std::optional<Model> device{std::in_place};
    expectDetachedAfter(device->GetCBasePtr(), [&] { device.reset(); });
}

TEST(ManagersPublic, ManagersOutlivingACppDevice) {
    destroyTheCppDevice<pelix::device::Orbline>();
    destroyTheCppDevice<pelix::device::Glowmast>();
}

TEST(ManagersPublic, ManagersOutlivingACHandle) {
    orb_base_t* allocated = nullptr;
    ASSERT_EQ(pelix_CreateOrblineAlloc(&allocated), PELIX_OK);
    // The Alloc pointer is freed by destroy; the managers keep only its stale value.
    expectDetachedAfter(allocated, [&] { pelix_DestroyOrblineAlloc(allocated); });

    // Made again in place: the handle holds a new device, the managers stay
    // detached from it.
    orb_base_t inPlace{};
    ASSERT_EQ(pelix_CreateGlowmast(&inPlace), PELIX_OK);
    // Destroy and re-create both happen inside the callback, so the managers see a handle that
    // holds a device again but not the one they were made on.
    expectDetachedAfter(&inPlace, [&] {
        pelix_DestroyGlowmast(&inPlace);
        ASSERT_EQ(pelix_CreateGlowmast(&inPlace), PELIX_OK);
    });
    // By now the managers have gone out of scope inside expectDetachedAfter; only the re-created
    // device is left to end.
    pelix_DestroyGlowmast(&inPlace);
}

// The exported callback takes the manager as its user pointer, as an
// application registering it with pelix_AddEventHandler would pass it.
TEST(ManagersPublic, CEventCallbackRunsTheHandlersOfTheManagerItIsGiven) {
    orb_base_t handle{};
    ASSERT_EQ(pelix_CreateOrbline(&handle), PELIX_OK);
    {
        // The handle is never connected; delivery here comes only from calling the callback by
        // hand.
        EventManager events(&handle);
        std::vector<std::string> seen;
        std::vector<const char*> texts;
        for (const char* name : {"first", "second"}) {
            ASSERT_EQ(events.AddEventHandler([&seen, &texts, name](const pelix_event& e) {
                seen.push_back(std::string(name) + ":" + std::to_string(e.type) + ":" +
                               (e.extra_message != nullptr ? e.extra_message : "(null)"));
                texts.push_back(e.extra_message);
            }),
                      PELIX_OK);
        }
        char text[] = "hello";
        pelix_event event{};
        event.type = PELIX_EVENT_CUSTOM;
        event.extra_message = text;
        // Called directly on this thread, so both handlers have run, in registration order, by the
        // time it returns.
        EventManager::c_event_callback(&event, &events);
        const std::string custom = std::to_string(PELIX_EVENT_CUSTOM);
        EXPECT_EQ(seen, (std::vector<std::string>{"first:" + custom + ":hello",
                                                  "second:" + custom + ":hello"}));
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0], texts[1]) << "both handlers see the same record";
        // The handlers get a copy of the text, not the caller's array, and that one copy is shared
        // between them.
        EXPECT_NE(texts[0], text) << "the handlers get a copy of the text";

        event.extra_message = nullptr;
        EventManager::c_event_callback(&event, &events);
        EXPECT_EQ(seen.back(), "second:" + custom + ":(null)");
        // A null event or a null manager runs no handler, so the count stays at the four entries
        // from the two real calls.
        EventManager::c_event_callback(nullptr, &events);
        EventManager::c_event_callback(&event, nullptr);
        EXPECT_EQ(seen.size(), 4u);
    }
    pelix_DestroyOrbline(&handle);
}

}  // namespace
