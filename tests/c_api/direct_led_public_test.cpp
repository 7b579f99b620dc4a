// Runs the C application of direct_led_public_test.c; it answers 0 or the
// line of its first failed check. Then direct-LED objects that outlive their
// device handle.

#include <gtest/gtest.h>

#include <pelix/pelix.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

extern "C" int pelix_test_c_direct_led_stream(void);

namespace {

TEST(DirectLEDFromC, ColourAndTwoFramesOverAnApplicationTable) {
    EXPECT_EQ(pelix_test_c_direct_led_stream(), 0);
}

// How a handle is made and destroyed: allocated (the handle's block is freed
// by the destroy), or in the caller's storage (and then made again, holding a
// new device the object was not made on).
struct HandleCase {
    const char* name;
    bool allocated;
    pelix_error (*createAlloc)(orb_base_t**);
    void (*destroyAlloc)(orb_base_t*);
    pelix_error (*create)(orb_base_t*);
    void (*destroy)(orb_base_t*);
};

const HandleCase kHandleCases[] = {
    {"Orbline, allocated", true, pelix_CreateOrblineAlloc, pelix_DestroyOrblineAlloc, nullptr,
     nullptr},
    {"Glowmast, allocated", true, pelix_CreateGlowmastAlloc, pelix_DestroyGlowmastAlloc, nullptr,
     nullptr},
    {"Orbline, in place", false, nullptr, nullptr, pelix_CreateOrbline, pelix_DestroyOrbline},
    {"Glowmast, in place", false, nullptr, nullptr, pelix_CreateGlowmast, pelix_DestroyGlowmast},
};

// Every update of an object whose handle has been destroyed answers 2, it
// reads as uninitialised, its length and zone stay, and destroy frees it.
TEST(DirectLEDFromC, ObjectOutlivingItsHandleIsDetached) {
    const std::vector<pelix_color> colors(4, pelix_color{1, 2, 3});
    const std::vector<std::uint8_t> rgb(12, 7);
    for (const HandleCase& c : kHandleCases) {
        SCOPED_TRACE(c.name);
        orb_base_t inPlace{};
        orb_base_t* handle = &inPlace;
        if (c.allocated) {
            ASSERT_EQ(c.createAlloc(&handle), PELIX_OK);
        } else {
            ASSERT_EQ(c.create(handle), PELIX_OK);
        }
        pelix_direct_led_impl* led = nullptr;
        ASSERT_EQ(pelix_DirectLEDCreate(handle, "zone1", 4, 0, &led), PELIX_OK);
        ASSERT_TRUE(pelix_DirectLEDIsInitialized(led));
        EXPECT_EQ(pelix_DirectLEDUpdate(led, colors.data(), colors.size()),
                  PELIX_ERR_NOT_CONNECTED);

        if (c.allocated) {
            c.destroyAlloc(handle);
        } else {
            c.destroy(handle);
            ASSERT_EQ(c.create(handle), PELIX_OK);  // a new device, not the object's
        }
        EXPECT_EQ(pelix_DirectLEDUpdate(led, colors.data(), colors.size()),
                  PELIX_ERR_INVALID_HANDLE);
        EXPECT_EQ(pelix_DirectLEDForceFullUpdate(led, colors.data(), colors.size()),
                  PELIX_ERR_INVALID_HANDLE);
        EXPECT_EQ(pelix_DirectLEDUpdateRaw(led, rgb.data(), rgb.size()), PELIX_ERR_INVALID_HANDLE);
        EXPECT_EQ(pelix_DirectLEDForceFullUpdateRaw(led, rgb.data(), rgb.size()),
                  PELIX_ERR_INVALID_HANDLE);
        EXPECT_EQ(pelix_DirectLEDUpdate(led, nullptr, 4), PELIX_ERR_INVALID_ARGUMENT);
        EXPECT_FALSE(pelix_DirectLEDIsInitialized(led));
        EXPECT_EQ(pelix_DirectLEDGetLength(led), 4u);
        EXPECT_STREQ(pelix_DirectLEDGetZoneId(led), "zone1");
        pelix_DirectLEDReset(led);
        pelix_DirectLEDSetRefreshInterval(led, 3);
        pelix_DirectLEDDestroy(led);
        if (!c.allocated) {
            c.destroy(handle);
        }
    }
}

// One thread keeps updating while another destroys the handle: every update
// either reaches the device or answers 2, never a freed handle.
TEST(DirectLEDFromC, HandleDestroyedWhileAnotherThreadUpdates) {
    orb_base_t* handle = nullptr;
    ASSERT_EQ(pelix_CreateOrblineAlloc(&handle), PELIX_OK);
    pelix_direct_led_impl* led = nullptr;
    ASSERT_EQ(pelix_DirectLEDCreate(handle, "zone1", 4, 0, &led), PELIX_OK);
    std::atomic<int> updates{0};
    std::atomic<int> other{0};
    std::thread updater([&] {
        const std::vector<pelix_color> colors(4, pelix_color{1, 2, 3});
        for (;;) {
            const pelix_error result = pelix_DirectLEDUpdate(led, colors.data(), colors.size());
            if (result == PELIX_ERR_INVALID_HANDLE) {
                return;
            }
            if (result != PELIX_ERR_NOT_CONNECTED) {
                ++other;
            }
            ++updates;
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (updates.load() < 100 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_GE(updates.load(), 100);
    pelix_DestroyOrblineAlloc(handle);
    updater.join();
    EXPECT_EQ(other.load(), 0);
    pelix_DirectLEDDestroy(led);
}

}  // namespace
