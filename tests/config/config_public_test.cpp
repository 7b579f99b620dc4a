// Parses through the installed header and the shared library alone.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <pelix/config.hpp>
#include <string>

namespace {

namespace cfg = pelix::internal::Configuration;

// Key "b" comes before "a" in the text, yet ExpectSample reads "a" first. Channel "a" gives length
// 70000, which keeps its low 16 bits: 70000 − 65536 = 4464.
const char kText[] = R"({
    "team":"Blue",
    "channels":{"b":{"length":30,"zones":[{"id":"z","type":"matrix","rows":5,"cols":6}]},
                "a":{"length":70000,"id":"left"}},
    "sensors":[{"id":"t1","type":"temp","connection":"UART","config":{"gain":2.5}}]})";

void ExpectSample(const cfg::PelixConfiguration& config) {
    EXPECT_EQ(config.team, "Blue");
    ASSERT_TRUE(config.channels.has_value());
    ASSERT_EQ(config.channels->size(), 2u);
    EXPECT_EQ(config.channels->at(0).id, "left");
    EXPECT_EQ(config.channels->at(0).length, 4464);
    // Channel "b"'s matrix zone is 5 rows × 6 columns, which gives 30 LEDs.
    EXPECT_EQ(config.channels->at(1).zones.at(0).ledCount(), 30u);
    ASSERT_TRUE(config.sensors.has_value());
    // A UART connection converts to the C number 2.
    EXPECT_EQ(pelix::internal::ModuleInfo::ConvertToC(config.sensors->at(0).connection), 2);
    // The sensor's config keeps 2.5 as a double in its variant.
    EXPECT_EQ(std::get<double>(config.sensors->at(0).config->at("gain")), 2.5);
}

TEST(ConfigPublic, ParsesTextAndDocument) {
    const auto fromText = pelix::config::ParseConfig(std::string(kText));
    ASSERT_TRUE(fromText.has_value());
    ExpectSample(*fromText);

    // The same text, given as a parsed document, must give the same result.
    const auto fromDoc = pelix::config::ParseConfig(nlohmann::json::parse(kText));
    ASSERT_TRUE(fromDoc.has_value());
    ExpectSample(*fromDoc);
}

TEST(ConfigPublic, InvalidTextAndTypeErrorReachTheCaller) {
    // Cut-off text gives an empty optional. A bitmap type that is no string instead throws
    // nlohmann's type_error out of ParseConfig.
    EXPECT_FALSE(pelix::config::ParseConfig(std::string("{\"team\":")).has_value());
    EXPECT_THROW(
        (void)pelix::config::ParseConfig(std::string(R"({"bitmaps":[{"id":"b","type":1}]})")),
        nlohmann::json::type_error);
}

}  // namespace
