#pragma once

// The device configuration as a data model, and the reader that fills it
// from a JSON text.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "pelix/color.hpp"
#include "pelix/export.h"

namespace pelix::internal {

namespace ModuleInfo {

// How a sensor module is attached; the C interface uses the same numbers.
enum class ModuleConnectionType : std::int32_t {
    I2C = 0,
    SPI = 1,
    UART = 2,
    DIO = 3,
    AIO = 4,
};

constexpr int ConvertToC(ModuleConnectionType type) {
    return static_cast<int>(type);
}

}  // namespace ModuleInfo

namespace Configuration {

enum class NetworkMode : std::int32_t {
    I2C = 0,
    // No mode given, or a mode text that is not known.
    Unspecified = 1,
    CAN = 2,
};

enum class ZoneType : std::int32_t {
    Strip = 0,
    Matrix = 1,
};

enum class BitmapType : std::int32_t {
    Static = 0,
    Animated = 1,
};

// Bits of MatrixShape::orientation; bits 4 to 7 stay 0.
namespace Orientation {
constexpr std::uint8_t kCornerBottom = 1;    // "cornerTopBottom": "bottom"
constexpr std::uint8_t kCornerRight = 2;     // "cornerLeftRight": "right"
constexpr std::uint8_t kAxisCols = 4;        // "axisLayout": "cols"
constexpr std::uint8_t kSequenceZigzag = 8;  // "sequenceLayout": "zigzag"
}  // namespace Orientation

struct I2CNetwork {
    std::uint8_t address = 0;  // read only in mode I2C
};

struct Network {
    NetworkMode mode = NetworkMode::Unspecified;
    I2CNetwork i2c;
};

struct StripShape {
    std::uint16_t length = 0;
    bool reversed = false;
};

struct MatrixShape {
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;
    std::uint8_t orientation = 0;  // Orientation bits
};

struct Zone {
    ZoneType type = ZoneType::Strip;
    std::string id;
    std::optional<std::uint8_t> brightness;
    // Only the shape named by `type` holds meaning.
    union {
        StripShape strip;
        MatrixShape matrix;
    };

    Zone() : strip() {}

    // rows * cols is done in 32 bits: two 16-bit counts overflow int.
    std::uint32_t ledCount() const {
        return type == ZoneType::Matrix ? static_cast<std::uint32_t>(matrix.rows) * matrix.cols
                                        : strip.length;
    }
};

struct Channel {
    std::string key;  // the member name in the "channels" object
    std::string id;   // equals key when the channel has no text id
    std::uint16_t length = 0;
    std::optional<std::uint8_t> brightness;
    std::vector<Zone> zones;
};

// One step of an animation sequence.
struct Animation {
    std::string animationId;
    bool reversed = false;
    std::uint16_t delay = 0;  // milliseconds
    std::optional<domain::Color> color;
    std::optional<std::uint8_t> repeat;
};

struct AnimationSequence {
    std::string id;
    std::vector<Animation> steps;
};

struct Bitmap {
    std::string id;
    BitmapType type = BitmapType::Static;
    std::optional<std::string> path;     // Static only
    std::optional<std::string> folder;   // Animated only
    std::optional<std::uint16_t> delay;  // Animated only, milliseconds
};

// A module setting: text, integer (negative ones as two's complement), real or flag.
using ModuleConfigValue = std::variant<std::string, std::uint64_t, double, bool>;

struct Module {
    std::string id;
    std::string type;  // kept as written
    std::uint16_t pollingRateMs = 0;
    ModuleInfo::ModuleConnectionType connection = ModuleInfo::ModuleConnectionType::I2C;
    std::optional<std::unordered_map<std::string, ModuleConfigValue>> config;
};

struct AnimationGroup {
    std::string id;
    std::vector<std::string> zoneIds;
};

// A list is engaged only when at least one element was read.
struct PelixConfiguration {
    std::optional<std::string> team;
    Network network;
    std::optional<std::vector<Channel>> channels;
    std::optional<std::vector<AnimationSequence>> sequences;
    std::optional<std::vector<Bitmap>> bitmaps;
    std::optional<std::vector<AnimationGroup>> groups;
    std::optional<std::vector<Module>> sensors;
};

}  // namespace Configuration
}  // namespace pelix::internal

namespace pelix::config {

// Reads a configuration JSON text. A text that is not valid JSON logs one
// error line and gives nullopt. Elements lacking what they need are dropped;
// a wrongly typed length, count, delay, colour component, "reversed",
// bitmap "type" or "pollingRateMs" throws nlohmann::json::type_error (302).
// Safe to call from any number of threads at once.
PELIX_API std::optional<internal::Configuration::PelixConfiguration> ParseConfig(
    const std::string& json);

// Reads an already parsed document; always engaged (a root that is not an
// object gives the default configuration). Throws like the text overload.
// Its symbol carries the nlohmann ABI namespace: build against the same
// nlohmann json headers as the library.
PELIX_API std::optional<internal::Configuration::PelixConfiguration> ParseConfig(
    const nlohmann::json& root);

// Anything else (a const char*, a std::string_view, ...) would convert
// silently to a JSON document holding a string and give the default
// configuration; make such calls fail to compile. Pass a std::string.
template <typename T>
std::optional<internal::Configuration::PelixConfiguration> ParseConfig(const T&) = delete;

}  // namespace pelix::config
