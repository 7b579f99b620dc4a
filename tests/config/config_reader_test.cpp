/*
 * Drives ParseConfig through its text and document overloads and pins how each JSON value maps
 * into the configuration model. Invalid text logs one error line and yields nothing, while valid
 * text logs nothing at all. Sections and elements of the wrong shape are skipped, and an element
 * missing a key it needs is dropped before its other members are read. A member of the wrong type
 * inside a kept element throws nlohmann's type error 302. Numbers are cut or clamped to their
 * field's width, as each test's worked cases show.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "pelix/config.hpp"
#include "support/LogCapture.hpp"

namespace cfg = pelix::internal::Configuration;
using pelix::config::ParseConfig;
using pelix::internal::domain::Color;
using ConnectionType = pelix::internal::ModuleInfo::ModuleConnectionType;

namespace {

// The single line an invalid text must log, compared whole.
constexpr const char kInvalidLine[] =
    "[  Pelix   ] ERROR - PelixConfigurationParser: Invalid JSON text provided";

// Parses a text that must be valid; nothing may be logged on that path.
cfg::PelixConfiguration Parse(const std::string& text) {
    // The capture covers only this parse, so lines logged elsewhere do not count.
    pelix::test::LogCapture log;
    auto config = ParseConfig(text);
    EXPECT_TRUE(log.lines().empty()) << text;
    if (!config) {
        ADD_FAILURE() << "no configuration for " << text;
        // Returns a default configuration, so the caller's later checks still run after the
        // failure is recorded.
        return {};
    }
    return std::move(*config);
}

// The reader must throw nlohmann's type error 302, and log nothing.
void ExpectTypeError(const std::string& text) {
    pelix::test::LogCapture log;
    try {
        (void)ParseConfig(text);
        ADD_FAILURE() << "no type error for " << text;
    } catch (const nlohmann::json::type_error& e) {
        // Id 302 is nlohmann's type_error for a value of the wrong type. A type_error with any
        // other id fails this check.
        EXPECT_EQ(e.id, 302) << text << ": " << e.what();
    }
    EXPECT_TRUE(log.lines().empty()) << text;
}

// A configuration with one channel "c" whose body is the given members.
std::string OneChannel(const std::string& members) {
    // For example, OneChannel("\"length\":60") gives {"channels":{"c":{"length":60}}}.
    return R"({"channels":{"c":{)" + members + "}}}";
}

// One zone in a channel that is itself kept.
std::string OneZone(const std::string& zone) {
    // Length 10 keeps the channel, since a zero or absent length would drop it together with its
    // zones.
    return OneChannel(R"("length":10,"zones":[)" + zone + "]");
}

std::string OneSensor(const std::string& members) {
    // The sensor has both an id and a type, which it needs to be kept. The members must start with
    // a comma or be empty.
    return R"({"sensors":[{"id":"m","type":"temp")" + members + "}]}";
}

// The overloads must not let a C string or a string view fall through to the
// document overload, which would read it as a JSON string value.
template <typename T, typename = void>
struct CanParse : std::false_type {};
// True when ParseConfig(T) is a well-formed call. The asserts below require the string and
// document forms to compile, and the C string, char array and string_view forms not to.
template <typename T>
struct CanParse<T, std::void_t<decltype(ParseConfig(std::declval<T>()))>> : std::true_type {};
static_assert(CanParse<const std::string&>::value);
static_assert(CanParse<std::string>::value);
static_assert(CanParse<const nlohmann::json&>::value);
static_assert(!CanParse<const char*>::value);
static_assert(!CanParse<const char (&)[3]>::value);
static_assert(!CanParse<std::string_view>::value);

TEST(ConfigReader, InvalidTextsLogOneLineAndGiveNothing) {
    using namespace std::string_literals;
    // Each text is rejected: empty input, an unclosed object, comments, trailing text, a trailing
    // comma, or a NUL inside or at either end.
    const std::string texts[] = {
        "",
        "{",
        "{} // comment",
        "{}x",
        "{\"a\":1,}",
        "/* c */ {}",
        // A NUL byte ends the input for nlohmann's lexer; it must not hide the rest.
        "{}\0"s,
        "{\"team\":\"a\"}\0{\"b\":"s,
        "\0{}"s,
    };
    // A fresh capture for each text, so each one must log exactly the one line.
    for (const auto& text : texts) {
        pelix::test::LogCapture log;
        EXPECT_FALSE(ParseConfig(text).has_value()) << text;
        EXPECT_EQ(log.lines(), std::vector<std::string>{kInvalidLine}) << text;
    }
}

TEST(ConfigReader, RootThatIsNoObjectGivesTheDefaults) {
    // Any root that is not an object yields a default configuration with no error, even an array
    // holding an object with a team.
    for (const char* text : {"{}", "[]", "5", "\"text\"", "null", "[{\"team\":\"x\"}]"}) {
        const auto config = Parse(text);
        EXPECT_FALSE(config.team.has_value()) << text;
        EXPECT_EQ(config.network.mode, cfg::NetworkMode::Unspecified) << text;
        EXPECT_EQ(config.network.i2c.address, 0) << text;
        EXPECT_FALSE(config.channels || config.sequences || config.bitmaps || config.groups ||
                     config.sensors)
            << text;
    }
    // The document overload is always engaged, whatever the root.
    EXPECT_TRUE(ParseConfig(nlohmann::json(42)).has_value());
    // As a document, a number or an array still gives an engaged optional, unlike invalid text.
    EXPECT_TRUE(ParseConfig(nlohmann::json::array()).has_value());
}

TEST(ConfigReader, TeamIsTextOnly) {
    EXPECT_EQ(Parse(R"({"team":"Blue"})").team, "Blue");
    // A team given as a number is left unset rather than thrown on.
    EXPECT_FALSE(Parse(R"({"team":5})").team.has_value());
}

struct NetworkCase {
    const char* network;
    cfg::NetworkMode mode;
    std::uint8_t address;
};

TEST(ConfigReader, NetworkModeAndAddress) {
    // The address counts only in I2C mode, is read only as an integer, and keeps its low 8 bits:
    // 300 − 256 = 44, and −1 becomes 255. Mode names match only in all upper or all lower case, so
    // "Can" is Unspecified. A mode that is no string, or a network that is no object, is
    // Unspecified too.
    const NetworkCase cases[] = {
        {R"({"mode":"I2C","address":12})", cfg::NetworkMode::I2C, 12},
        {R"({"mode":"i2c","address":300})", cfg::NetworkMode::I2C, 44},  // low 8 bits
        {R"({"mode":"I2C","address":-1})", cfg::NetworkMode::I2C, 255},
        {R"({"mode":"I2C","address":4.5})", cfg::NetworkMode::I2C, 0},
        {R"({"mode":"I2C","address":"7"})", cfg::NetworkMode::I2C, 0},
        {R"({"mode":"I2C"})", cfg::NetworkMode::I2C, 0},
        {R"({"mode":"CAN","address":12})", cfg::NetworkMode::CAN, 0},
        {R"({"mode":"can"})", cfg::NetworkMode::CAN, 0},
        {R"({"mode":"Can","address":12})", cfg::NetworkMode::Unspecified, 0},
        {R"({"mode":0,"address":12})", cfg::NetworkMode::Unspecified, 0},
        {R"({"address":12})", cfg::NetworkMode::Unspecified, 0},
        {R"("I2C")", cfg::NetworkMode::Unspecified, 0},
    };
    for (const auto& c : cases) {
        // Each network value is placed in a root object of its own.
        const auto config = Parse(std::string(R"({"network":)") + c.network + "}");
        EXPECT_EQ(config.network.mode, c.mode) << c.network;
        EXPECT_EQ(config.network.i2c.address, c.address) << c.network;
    }
}

struct LengthCase {
    const char* members;                  // the channel's members
    // nullopt means no channels section is expected at all.
    std::optional<std::uint16_t> length;  // nullopt: channel dropped
};

TEST(ConfigReader, ChannelLength) {
    // A length keeps its low 16 bits, and 0 drops the channel: 65536 becomes 0, and 70000 becomes
    // 4464. A larger integer is first cut to 32 bits, so 4294967297 gives 1, while
    // 18446744073709551615 gives 0xFFFFFFFF, read as −1, and the channel drops. Reals truncate
    // toward zero (12.9 to 12, −0.5 to 0), booleans count as 1 and 0, and negatives drop.
    const LengthCase cases[] = {
        {R"("length":60)", 60},
        {R"("length":0)", std::nullopt},
        {R"("id":"x")", std::nullopt},  // absent
        {R"("length":-5)", std::nullopt},
        {R"("length":65536)", std::nullopt},
        {R"("length":70000)", 4464},
        {R"("length":4294967297)", 1},                       // low 32 bits, then 16
        {R"("length":18446744073709551615)", std::nullopt},  // -1 in 32 bits
        {R"("length":12.9)", 12},
        {R"("length":-0.5)", std::nullopt},
        {R"("length":true)", 1},
        {R"("length":false)", std::nullopt},
        // Reals beyond the 32-bit range saturate: INT32_MAX keeps 0xFFFF.
        {R"("length":1e10)", 65535},
        {R"("length":1e300)", 65535},
        {R"("length":-1e10)", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto config = Parse(OneChannel(c.members));
        // A lone channel that is dropped leaves the whole section disengaged, not an empty list.
        if (!c.length) {
            EXPECT_FALSE(config.channels.has_value()) << c.members;
            continue;
        }
        ASSERT_TRUE(config.channels.has_value()) << c.members;
        // Only the one channel "c" may be kept.
        ASSERT_EQ(config.channels->size(), 1u) << c.members;
        EXPECT_EQ(config.channels->front().length, *c.length) << c.members;
    }
}

TEST(ConfigReader, WronglyTypedMembersThrow) {
    // Once an element is kept, a member of the wrong type throws instead of being skipped.
    // Examples are a length that is a string, null or array; a reversed given as "yes" or 1
    // instead of a boolean; and a colour component that is text or an object. The fourth text
    // shows the length is read even though the empty id then drops the channel.
    const char* texts[] = {
        // A channel's length, read even when the channel's id is empty.
        R"({"channels":{"c":{"length":"60"}}})",
        R"({"channels":{"c":{"length":null}}})",
        R"({"channels":{"c":{"length":[1]}}})",
        R"({"channels":{"c":{"id":"","length":"60"}}})",
        // Zones.
        R"({"channels":{"c":{"length":1,"zones":[{"id":"z","type":"strip","length":"8"}]}}})",
        R"({"channels":{"c":{"length":1,"zones":[{"id":"z","type":"strip","reversed":"yes"}]}}})",
        R"({"channels":{"c":{"length":1,"zones":[{"id":"z","type":"strip","reversed":1}]}}})",
        R"({"channels":{"c":{"length":1,"zones":[{"id":"z","type":"matrix","rows":"8"}]}}})",
        R"({"channels":{"c":{"length":1,"zones":[{"id":"z","type":"matrix","cols":null}]}}})",
        // Sequence steps.
        R"({"sequences":[{"id":"s","steps":[{"animationId":"a","delay":"x"}]}]})",
        R"({"sequences":[{"id":"s","steps":[{"animationId":"a","reversed":null}]}]})",
        R"({"sequences":[{"id":"s","steps":[{"animationId":"a","color":{"r":"x","g":1,"b":1}}]}]})",
        R"({"sequences":[{"id":"s","steps":[{"animationId":"a","color":{"r":1,"g":1,"b":{}}}]}]})",
        // Bitmaps and sensors.
        R"({"bitmaps":[{"id":"b","type":1}]})",
        R"({"bitmaps":[{"id":"b","type":null}]})",
        R"({"sensors":[{"id":"m","type":"t","pollingRateMs":"x"}]})",
    };
    for (const char* text : texts) {
        ExpectTypeError(text);
    }
}

TEST(ConfigReader, BadMembersAreNotReadBeforeTheirElementQualifies) {
    // Each element here is dropped, or its section skipped, before its wrongly typed member would
    // be read, so nothing throws. This covers a channel with length 0 or an empty id, a zone
    // without an id or type or with the type "ring", and a step without animationId. It also
    // covers a sequence or bitmap without an id, a sensor without a type, a colour missing b, and
    // sections or elements of the wrong shape.
    const char* texts[] = {
        // Dropped channel: its zones are never read.
        R"({"channels":{"c":{"length":0,"zones":[{"id":"z","type":"strip","length":"x"}]}}})",
        R"({"channels":{"c":{"id":"","length":5,"zones":[{"id":"z","type":"matrix","rows":"8"}]}}})",
        // Zone without id or type, step without animationId, bitmap without id,
        // sensor without type: their typed members are not reached.
        R"({"channels":{"c":{"length":1,"zones":[{"type":"strip","length":"x"}]}}})",
        R"({"channels":{"c":{"length":1,"zones":[{"id":"z","length":"x"}]}}})",
        R"({"channels":{"c":{"length":1,"zones":[{"id":"z","type":"ring","rows":"x"}]}}})",
        R"({"sequences":[{"id":"s","steps":[{"delay":"x"}]}]})",
        R"({"sequences":[{"steps":[{"animationId":"a","delay":"x"}]}]})",
        R"({"bitmaps":[{"type":1}]})",
        R"({"sensors":[{"id":"m","pollingRateMs":"x"}]})",
        // A colour that lacks a component is not read at all.
        R"({"sequences":[{"id":"s","steps":[{"animationId":"a","color":{"r":"x","g":1}}]}]})",
        // Wrongly shaped sections and elements are skipped, never thrown on.
        R"({"channels":[{"length":"x"}],"sequences":{"id":"s"},"bitmaps":"b","sensors":5})",
        R"({"channels":{"c":5},"sequences":[1,"s",null],"groups":[[],{"zoneIds":{}}]})",
    };
    for (const char* text : texts) {
        EXPECT_NO_THROW((void)Parse(text)) << text;
    }
}

TEST(ConfigReader, ChannelIdsAndOrder) {
    // Channels come sorted by the bytes of their keys, with upper case first: "B" < "a" < "b". An
    // id that is no string falls back to the key, so "B" keeps "B". The empty given id drops "e",
    // the empty key drops "", and "n" is no object and is skipped.
    const auto config = Parse(R"({"channels":{
        "b":{"length":1},
        "a":{"length":2,"id":"main"},
        "B":{"length":3,"id":7},
        "e":{"length":4,"id":""},
        "n":5,
        "":{"length":6}}})");
    ASSERT_TRUE(config.channels.has_value());
    std::vector<std::pair<std::string, std::string>> keyAndId;
    for (const auto& ch : *config.channels) {
        keyAndId.emplace_back(ch.key, ch.id);
    }
    // Byte order of the names; an empty id (given or taken from the key) drops.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"B", "B"}, {"a", "main"}, {"b", "b"}};
    EXPECT_EQ(keyAndId, expected);
    // Channels given as an array instead of an object are skipped as a whole.
    EXPECT_FALSE(Parse(R"({"channels":[{"length":1}]})").channels.has_value());
}

TEST(ConfigReader, BrightnessIsClampedAndIntegerOnly) {
    // Integers above 255 clamp to 255 and negatives to 0, while reals, strings and booleans leave
    // brightness unset. 4294967296 is 2^32 and yields 0 rather than 255, which matches cutting the
    // value to its low 32 bits before the clamp.
    const std::pair<const char*, std::optional<std::uint8_t>> cases[] = {
        {"128", 128},
        {"300", 255},
        {"-5", 0},
        {"12.5", std::nullopt},
        {"\"9\"", std::nullopt},
        {"true", std::nullopt},
        {"4294967296", 0},
    };
    for (const auto& [value, expected] : cases) {
        // The same value is set on the channel and on its zone, and both must read it alike.
        const std::string text =
            OneChannel(std::string(R"("length":1,"brightness":)") + value +
                       R"(,"zones":[{"id":"z","type":"strip","brightness":)" + value + "}]");
        const auto config = Parse(text);
        ASSERT_TRUE(config.channels.has_value()) << value;
        const auto& channel = config.channels->front();
        EXPECT_EQ(channel.brightness, expected) << value;
        ASSERT_EQ(channel.zones.size(), 1u) << value;
        EXPECT_EQ(channel.zones[0].brightness, expected) << value;
    }
}

TEST(ConfigReader, ZoneTypesAndDrops) {
    // Type names match in lower case or with a capital first letter, so "MATRIX" drops "up". A
    // zone needs a string id and a type, so "none", the id-less strip, id 5 and the bare string
    // "z" drop. Five zones remain: s1, s2, m1, m2 and the strip with the empty id.
    const auto config = Parse(OneChannel(R"("length":10,"zones":[
        {"id":"s1","type":"strip","length":60,"reversed":true},
        {"id":"s2","type":"Strip"},
        {"id":"m1","type":"matrix","rows":4,"cols":8},
        {"id":"m2","type":"Matrix","rows":70000,"cols":1.5},
        {"id":"up","type":"MATRIX","rows":4,"cols":8},
        {"id":"none"},
        {"type":"strip","length":3},
        {"id":5,"type":"strip"},
        "z",
        {"id":"","type":"strip","length":2}])"));
    ASSERT_TRUE(config.channels.has_value());
    const auto& zones = config.channels->front().zones;
    ASSERT_EQ(zones.size(), 5u);

    EXPECT_EQ(zones[0].id, "s1");
    EXPECT_EQ(zones[0].type, cfg::ZoneType::Strip);
    EXPECT_EQ(zones[0].strip.length, 60);
    EXPECT_TRUE(zones[0].strip.reversed);
    EXPECT_EQ(zones[0].ledCount(), 60u);

    EXPECT_EQ(zones[1].type, cfg::ZoneType::Strip);
    // A strip given no length is still kept, with length 0.
    EXPECT_EQ(zones[1].strip.length, 0);  // kept with no length
    EXPECT_FALSE(zones[1].strip.reversed);

    EXPECT_EQ(zones[2].type, cfg::ZoneType::Matrix);
    EXPECT_EQ(zones[2].matrix.rows, 4);
    EXPECT_EQ(zones[2].matrix.cols, 8);
    EXPECT_EQ(zones[2].ledCount(), 32u);

    // Rows of 70000 keep their low 16 bits, which gives 4464, and cols of 1.5 truncate to 1.
    EXPECT_EQ(zones[3].matrix.rows, 4464);
    EXPECT_EQ(zones[3].matrix.cols, 1);
    EXPECT_EQ(zones[4].id, "");  // a zone may have an empty id
}

TEST(ConfigReader, MatrixLedCountDoesNotOverflow) {
    // 65535 × 65535 = 4294836225, far past 16 bits but inside 32, and ledCount must return it
    // exactly.
    const auto config = Parse(OneZone(R"({"id":"z","type":"matrix","rows":65535,"cols":65535})"));
    ASSERT_TRUE(config.channels.has_value());
    EXPECT_EQ(config.channels->front().zones.at(0).ledCount(), 4294836225u);
}

TEST(ConfigReader, MatrixOrientationBits) {
    // Each key sets one bit: bottom 1, right 2, cols 4, zigzag 8. So bottom with zigzag is 9, and
    // all four together are 15. The values top, left, rows and progressive set no bit. A value of
    // the wrong case or type, or an orientation that is no object, also sets none and throws
    // nothing.
    const std::pair<const char*, std::uint8_t> cases[] = {
        {R"({"cornerTopBottom":"bottom","sequenceLayout":"zigzag"})", 9},
        {R"({"cornerTopBottom":"bottom","cornerLeftRight":"right","axisLayout":"cols",
             "sequenceLayout":"zigzag"})",
         15},
        {R"({"cornerLeftRight":"right"})", 2},
        {R"({"axisLayout":"cols"})", 4},
        {R"({"cornerTopBottom":"top","cornerLeftRight":"left","axisLayout":"rows",
             "sequenceLayout":"progressive"})",
         0},
        {R"({"cornerTopBottom":"Bottom","cornerLeftRight":true,"axisLayout":["cols"]})", 0},
        {R"("bottom")", 0},
        {R"({})", 0},
    };
    for (const auto& [orientation, bits] : cases) {
        const auto config = Parse(
            OneZone(std::string(R"({"id":"z","type":"matrix","rows":8,"cols":32,"orientation":)") +
                    orientation + "}"));
        ASSERT_TRUE(config.channels.has_value()) << orientation;
        const auto& zone = config.channels->front().zones.at(0);
        EXPECT_EQ(zone.matrix.orientation, bits) << orientation;
        // Orientation never changes the count: 8 × 32 = 256.
        EXPECT_EQ(zone.ledCount(), 256u);
    }
}

TEST(ConfigReader, SequenceSteps) {
    // In the first step, a delay of 70000 keeps 4464, the colour components clamp to 0..255 (300
    // to 255, −1 to 0), and repeat clamps too (300 to 255). In the second step reals truncate
    // (12.9 to 12, 1.9 to 1), booleans give 1 and 0, and −4 clamps to 0. The third step's colour
    // lacks b and its repeat of 1.5 is no integer, so both stay unset, and the fourth step's array
    // colour is unset as well. The step without animationId, the bare 7 and the sequence without
    // an id drop.
    const auto config = Parse(R"({"sequences":[
        {"id":"intro","steps":[
            {"animationId":"Fill","delay":70000,"reversed":true,
             "color":{"r":300,"g":-1,"b":10},"repeat":300},
            {"animationId":"Blink","delay":12.9,"color":{"r":true,"g":1.9,"b":false},"repeat":-4},
            {"animationId":"Chase","color":{"r":1,"g":2},"repeat":1.5},
            {"animationId":"Wave","color":[1,2,3]},
            {"delay":5},
            7]},
        {"id":"","steps":"none"},
        {"steps":[{"animationId":"x"}]}]})");
    ASSERT_TRUE(config.sequences.has_value());
    ASSERT_EQ(config.sequences->size(), 2u);
    const auto& intro = config.sequences->at(0);
    EXPECT_EQ(intro.id, "intro");
    // Four of the six step entries are kept.
    ASSERT_EQ(intro.steps.size(), 4u);

    EXPECT_EQ(intro.steps[0].animationId, "Fill");
    EXPECT_EQ(intro.steps[0].delay, 4464);
    EXPECT_TRUE(intro.steps[0].reversed);
    EXPECT_EQ(intro.steps[0].color, Color(255, 0, 10));
    EXPECT_EQ(intro.steps[0].repeat, 255);

    EXPECT_EQ(intro.steps[1].delay, 12);
    EXPECT_FALSE(intro.steps[1].reversed);
    EXPECT_EQ(intro.steps[1].color, Color(1, 1, 0));
    EXPECT_EQ(intro.steps[1].repeat, 0);

    EXPECT_FALSE(intro.steps[2].color.has_value());  // needs all three
    EXPECT_FALSE(intro.steps[2].repeat.has_value());
    EXPECT_EQ(intro.steps[2].delay, 0);
    EXPECT_FALSE(intro.steps[3].color.has_value());

    EXPECT_EQ(config.sequences->at(1).id, "");
    // An empty id still keeps the sequence, and a steps value that is no array leaves its steps
    // empty.
    EXPECT_TRUE(config.sequences->at(1).steps.empty());

    // A section whose only element is dropped stays disengaged.
    EXPECT_FALSE(Parse(R"({"sequences":[{"steps":[]}]})").sequences.has_value());
}

TEST(ConfigReader, Bitmaps) {
    // A static bitmap keeps only its path, and an animated one only its folder and delay, so the
    // other members are ignored. "Animated" also counts as animated, "gif" falls back to Static,
    // and the bitmap without an id drops.
    const auto config = Parse(R"({"bitmaps":[
        {"id":"logo","path":"/img/logo.bmp","folder":"ignored","delay":5},
        {"id":"spin","type":"animated","folder":"/img/spin","delay":70000,"path":"ignored"},
        {"id":"wave","type":"Animated","delay":1.5,"folder":3},
        {"id":"gif","type":"gif","path":4},
        {"type":"static"}]})");
    ASSERT_TRUE(config.bitmaps.has_value());
    const auto& b = *config.bitmaps;
    ASSERT_EQ(b.size(), 4u);

    EXPECT_EQ(b[0].id, "logo");
    EXPECT_EQ(b[0].type, cfg::BitmapType::Static);
    EXPECT_EQ(b[0].path, "/img/logo.bmp");
    EXPECT_FALSE(b[0].folder || b[0].delay);

    EXPECT_EQ(b[1].type, cfg::BitmapType::Animated);
    EXPECT_EQ(b[1].folder, "/img/spin");
    // A delay of 70000 keeps its low 16 bits, which gives 4464.
    EXPECT_EQ(b[1].delay, 4464);
    EXPECT_FALSE(b[1].path.has_value());

    EXPECT_EQ(b[2].type, cfg::BitmapType::Animated);
    // A delay of 1.5 and a folder of 3 stay unset, since only an integer delay and a string folder
    // are read.
    EXPECT_FALSE(b[2].delay || b[2].folder);  // delay counts only as an integer

    EXPECT_EQ(b[3].type, cfg::BitmapType::Static);
    // A path that is a number leaves the path unset, while the bitmap is kept.
    EXPECT_FALSE(b[3].path.has_value());
}

TEST(ConfigReader, SensorConnectionAndPolling) {
    // Only the upper-case names select a connection. "spi", the number 3 and an absent connection
    // all leave the default I2C, so the "i2c" case cannot tell a match from that default.
    const std::pair<const char*, ConnectionType> cases[] = {
        {"", ConnectionType::I2C},
        {R"(,"connection":"I2C")", ConnectionType::I2C},
        {R"(,"connection":"i2c")", ConnectionType::I2C},
        {R"(,"connection":"SPI")", ConnectionType::SPI},
        {R"(,"connection":"spi")", ConnectionType::I2C},
        {R"(,"connection":"UART")", ConnectionType::UART},
        {R"(,"connection":"DIO")", ConnectionType::DIO},
        {R"(,"connection":"AIO")", ConnectionType::AIO},
        {R"(,"connection":3)", ConnectionType::I2C},
    };
    for (const auto& [members, expected] : cases) {
        const auto config = Parse(OneSensor(members));
        ASSERT_TRUE(config.sensors.has_value()) << members;
        EXPECT_EQ(config.sensors->front().connection, expected) << members;
    }

    // pollingRateMs keeps its low 16 bits, 70000 to 4464, and true counts as 1. A sensor needs a
    // string id and a string type, so "c", the id-less one and the one with type 5 drop.
    const auto config = Parse(R"({"sensors":[
        {"id":"a","type":"Temp","pollingRateMs":70000},
        {"id":"b","type":"x","pollingRateMs":true},
        {"id":"c"},
        {"type":"x"},
        {"id":"d","type":5}]})");
    ASSERT_TRUE(config.sensors.has_value());
    ASSERT_EQ(config.sensors->size(), 2u);
    EXPECT_EQ(config.sensors->at(0).type, "Temp");
    EXPECT_EQ(config.sensors->at(0).pollingRateMs, 4464);
    EXPECT_EQ(config.sensors->at(1).pollingRateMs, 1);
    // A sensor given no config leaves the optional unset.
    EXPECT_FALSE(config.sensors->at(1).config.has_value());
}

TEST(ConfigReader, SensorConfigValuesKeepTheirTypes) {
    // Integers become std::uint64_t, so −1 wraps to 18446744073709551615, the same as "big".
    // Reals, strings and booleans keep their types, while null, arrays and objects are left out of
    // the map.
    const auto config = Parse(OneSensor(R"(,"config":{
        "neg":-1,"big":18446744073709551615,"n":42,"real":1.5,"text":"s","on":true,
        "none":null,"list":[1],"obj":{"a":1}})"));
    ASSERT_TRUE(config.sensors.has_value());
    const auto& values = config.sensors->front().config;
    ASSERT_TRUE(values.has_value());
    const std::unordered_map<std::string, cfg::ModuleConfigValue> expected = {
        {"neg", std::uint64_t{18446744073709551615u}},
        {"big", std::uint64_t{18446744073709551615u}},
        {"n", std::uint64_t{42}},
        {"real", 1.5},
        {"text", std::string("s")},
        {"on", true},
    };
    EXPECT_EQ(*values, expected);

    // Only skipped values: no map at all.
    const auto empty = Parse(OneSensor(R"(,"config":{"a":null,"b":[]})"));
    // A config whose values are all skipped gives no map, and so does a config that is an array.
    EXPECT_FALSE(empty.sensors->front().config.has_value());
    EXPECT_FALSE(Parse(OneSensor(R"(,"config":[1])")).sensors->front().config.has_value());
}

TEST(ConfigReader, Groups) {
    // zoneIds keeps only its strings, in order and with duplicates, so "a" appears twice. A
    // zoneIds that is no array leaves the list empty but keeps the group, and a group without an
    // id drops.
    const auto config = Parse(R"({"groups":[
        {"id":"all","zoneIds":["a",1,"b",null,{"id":"c"},"a"]},
        {"id":"empty","zoneIds":"a"},
        {"zoneIds":["a"]}]})");
    ASSERT_TRUE(config.groups.has_value());
    ASSERT_EQ(config.groups->size(), 2u);
    EXPECT_EQ(config.groups->at(0).zoneIds, (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_TRUE(config.groups->at(1).zoneIds.empty());
}

// A document built by the application may hold values no JSON text can.
TEST(ConfigReader, DocumentWithNonFiniteRealsStaysDefined) {
    using nlohmann::json;
    // NaN and the infinities cannot come from JSON text, only from a document built in code.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    json doc = {
        {"channels",
         {{"nan", {{"length", nan}}}, {"pinf", {{"length", inf}}}, {"ninf", {{"length", -inf}}}}},
        {"sequences",
         {{{"id", "s"},
           {"steps",
            {{{"animationId", "a"},
              {"delay", inf},
              {"color", {{"r", nan}, {"g", inf}, {"b", -inf}}}}}}}}}};
    // Reals saturate. +inf gives 65535 for a length or delay and 255 for a colour component, while
    // −inf gives 0 and so drops its channel. The NaN channel drops too, and a NaN component gives
    // 0, which leaves "pinf" as the only channel.
    const auto config = ParseConfig(doc);
    ASSERT_TRUE(config.has_value());
    ASSERT_TRUE(config->channels.has_value());
    ASSERT_EQ(config->channels->size(), 1u);
    EXPECT_EQ(config->channels->front().key, "pinf");
    EXPECT_EQ(config->channels->front().length, 65535);
    const auto& step = config->sequences->front().steps.at(0);
    EXPECT_EQ(step.delay, 65535);
    EXPECT_EQ(step.color, Color(0, 255, 0));
}

TEST(ConfigReader, FullConfigurationThroughBothOverloads) {
    const std::string text = R"({
        "team":"Red","network":{"mode":"I2C","address":8},
        "channels":{"ch1":{"length":96,"brightness":200,"zones":[
            {"id":"front","type":"strip","length":32},
            {"id":"panel","type":"matrix","rows":8,"cols":8}]}},
        "sequences":[{"id":"boot","steps":[{"animationId":"Fill"}]}],
        "bitmaps":[{"id":"logo","path":"logo.bmp"}],
        "sensors":[{"id":"imu","type":"IMU","connection":"SPI","pollingRateMs":20}],
        "groups":[{"id":"all","zoneIds":["front","panel"]}]})";
    // The text is parsed once through Parse, which also checks that nothing is logged, and once as
    // a document.
    const auto fromText = Parse(text);
    const auto fromDoc = ParseConfig(nlohmann::json::parse(text));
    ASSERT_TRUE(fromDoc.has_value());
    // Both results must carry the same values.
    for (const auto* c : {&fromText, &*fromDoc}) {
        EXPECT_EQ(c->team, "Red");
        EXPECT_EQ(c->network.mode, cfg::NetworkMode::I2C);
        EXPECT_EQ(c->network.i2c.address, 8);
        ASSERT_TRUE(c->channels && c->sequences && c->bitmaps && c->sensors && c->groups);
        ASSERT_EQ(c->channels->size(), 1u);
        const auto& ch = c->channels->front();
        EXPECT_EQ(ch.id, "ch1");
        EXPECT_EQ(ch.length, 96);
        EXPECT_EQ(ch.brightness, 200);
        ASSERT_EQ(ch.zones.size(), 2u);
        EXPECT_EQ(ch.zones[0].ledCount(), 32u);
        // An 8 × 8 matrix gives 64 LEDs, and a strip of length 32 gives 32.
        EXPECT_EQ(ch.zones[1].ledCount(), 64u);
        EXPECT_EQ(c->sequences->front().steps.at(0).animationId, "Fill");
        EXPECT_EQ(c->bitmaps->front().path, "logo.bmp");
        EXPECT_EQ(c->sensors->front().connection, ConnectionType::SPI);
        EXPECT_EQ(c->sensors->front().pollingRateMs, 20);
        EXPECT_EQ(c->groups->front().zoneIds.size(), 2u);
    }
}

// The reader keeps no state: parallel parses, valid and invalid, agree.
TEST(ConfigReader, ParsesFromSeveralThreadsAtOnce) {
    const std::string text =
        R"({"channels":{"c":{"length":5,"zones":[{"id":"z","type":"matrix","rows":2,"cols":3}]}},
            "sensors":[{"id":"m","type":"t","config":{"k":"v"}}]})";
    // One capture spans all four threads, so it counts the lines from every thread.
    pelix::test::LogCapture log;
    std::vector<std::thread> threads;
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value so each thread adds only to its own slot of good.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const auto config = ParseConfig(text);
                // Adds 1 when the parse gives the expected result: a 2 × 3 = 6 LED zone and one
                // config entry.
                good[t] += config && config->channels->front().zones.at(0).ledCount() == 6 &&
                           config->sensors->front().config->size() == 1;
                (void)ParseConfig(std::string("{"));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(good, std::vector<int>(4, 50));
    // Each of the 200 invalid parses, 4 threads × 50, logs its own line.
    EXPECT_EQ(log.count("Invalid JSON text provided"), 200u);
}

}  // namespace
