// Parsing into C views: texts with NUL bytes, running out of memory, and
// documents nested far deeper than any stack could recurse.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "pelix/config.hpp"
#include "pelix/pelix.h"
#include "support/FailingAllocation.hpp"
#include "support/LogCapture.hpp"

namespace {

using pelix::test::allocation::failAt;
thread_local long& allocations = pelix::test::allocation::count;

pelix_error Parse(const std::string& text, pelix_config_impl** config) {
    return pelix_ParseConfig(text.data(), text.size(), config);
}

TEST(ConfigViews, TextsAreCopiedByTheirLength) {
    const std::string text = R"({"channels":{"c":{"id":"a\u0000b","length":1,)"
                             R"("zones":[{"id":"z\u0000yx","type":"strip","length":1}]}},)"
                             R"("sensors":[{"id":"m\u0000","type":"t\u0000u"}]})";
    pelix_config_impl* config = nullptr;
    ASSERT_EQ(Parse(text, &config), PELIX_OK);
    const pelix_channel_impl* channel = pelix_ConfigGetChannel(config, 0);
    const pelix_module_impl* module = pelix_ConfigGetModule(config, 0);
    // Every byte up to and past the inner NUL is the view's own, terminated.
    EXPECT_EQ(std::memcmp(pelix_ChannelGetId(channel), "a\0b", 4), 0);
    EXPECT_EQ(std::memcmp(pelix_ZoneGetId(pelix_ChannelGetZone(channel, 0)), "z\0yx", 5), 0);
    EXPECT_EQ(std::memcmp(pelix_ModuleGetId(module), "m\0", 3), 0);
    EXPECT_EQ(std::memcmp(pelix_ModuleGetType(module), "t\0u", 4), 0);
    pelix_FreeConfig(config);
}

// Fails, one at a time, the allocation that copies the text and each
// allocation that builds the views: every failure answers 6, writes nothing
// and leaks nothing (the leak checker of the ASan build sees what a failed
// step left behind). The reader's own allocations are left out: the JSON
// library's document destructor allocates, and a failure there ends the
// process whoever catches what.
TEST(ConfigViews, RunningOutOfMemoryAnswersSixAndReleasesEverything) {
    // Ids past the short-string buffer, so that each copy allocates.
    const std::string text =
        R"({"channels":{"a":{"id":"channel-with-a-long-id","length":4,"zones":[)"
        R"({"id":"zone-one-with-a-long-id","type":"strip","length":4},)"
        R"({"id":"zone-two-with-a-long-id","type":"matrix","rows":2,"cols":2}]},)"
        R"("b":{"id":"another-channel-long-id","length":1}},)"
        R"("sensors":[{"id":"module-one-long-id","type":"temperature-sensor"},)"
        R"({"id":"module-two-long-id","type":"inertial-measurement"}]})";

    // The parse copies the text, runs the reader, then builds the views.
    allocations = 0;
    ASSERT_TRUE(pelix::config::ParseConfig(text).has_value());
    const long reader = allocations;
    pelix_config_impl* config = nullptr;
    allocations = 0;
    ASSERT_EQ(Parse(text, &config), PELIX_OK);
    const long total = allocations;
    pelix_FreeConfig(config);
    const long firstView = 1 + reader;
    ASSERT_GE(total - firstView, 11) << "the views should take an allocation per text and list";

    pelix_config_impl* const untouched = reinterpret_cast<pelix_config_impl*>(&failAt);
    for (long n = 0; n < total; n = n == 0 ? firstView : n + 1) {
        config = untouched;
        allocations = 0;
        failAt = n;
        const pelix_error result = Parse(text, &config);
        failAt = -1;
        EXPECT_EQ(result, PELIX_ERR_INTERNAL) << "allocation " << n;
        EXPECT_EQ(config, untouched) << "allocation " << n;
        if (config != untouched) {
            pelix_FreeConfig(config);
        }
    }
}

// 100000 levels: a recursive parser or destructor would overflow the stack.
TEST(ConfigViews, DeeplyNestedDocuments) {
    constexpr std::size_t kDepth = 100000;
    const std::string arrays = std::string(kDepth, '[') + std::string(kDepth, ']');
    std::string objects;
    for (std::size_t i = 0; i < kDepth; ++i) {
        objects += R"({"a":)";
    }
    objects += "1" + std::string(kDepth, '}');

    struct Case {
        const char* name;
        std::string text;
        pelix_error expected;
        int channels;
        int modules;
    };
    const Case cases[] = {
        {"arrays as the root", arrays, PELIX_OK, 0, 0},
        {"objects as the root", objects, PELIX_OK, 0, 0},
        {"inside a zone list", R"({"channels":{"c":{"length":1,"zones":[)" + arrays + R"(]}}})",
         PELIX_OK, 1, 0},
        {"inside module settings",
         R"({"sensors":[{"id":"m","type":"t","config":{"x":)" + objects + "}}]}", PELIX_OK, 0, 1},
        {"never closed", std::string(kDepth, '['), PELIX_ERR_PARSE, 0, 0},
        {"closed wrongly", std::string(kDepth, '[') + std::string(kDepth, '}'), PELIX_ERR_PARSE, 0,
         0},
    };
    pelix::test::LogCapture log;  // the malformed cases log a line each
    for (const Case& c : cases) {
        pelix_config_impl* config = nullptr;
        ASSERT_EQ(Parse(c.text, &config), c.expected) << c.name;
        EXPECT_EQ(pelix_ConfigGetChannelCount(config), c.channels) << c.name;
        EXPECT_EQ(pelix_ConfigGetModuleCount(config), c.modules) << c.name;
        pelix_FreeConfig(config);
    }
}

}  // namespace
