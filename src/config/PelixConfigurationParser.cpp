// Reads a configuration JSON text into the records of pelix/config.hpp.
//
// The text comes from devices, files and people, so the reader is lenient:
// an element without what it needs is dropped, a wrongly typed optional
// member counts as absent. Only the members read with a default (lengths,
// counts, delays, colour components, "reversed", a bitmap's "type" and
// "pollingRateMs") throw nlohmann's type error 302 for a wrong type. Every
// value() style lookup is preceded by an is_object() test, so a wrongly shaped
// element never raises type error 306.
//
// Stateless: any thread may call it; the logger is the only shared thing.

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Logger.hpp"
#include "pelix/config.hpp"

namespace pelix::config {
namespace {

using nlohmann::json;
namespace cfg = pelix::internal::Configuration;

constexpr const char kTag[] = "PelixConfigurationParser";

// The member's value, or null when the object has no such member.
// Callers have checked that `object` is an object.
const json* Member(const json& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> TextMember(const json& object, const char* name) {
    const json* v = Member(object, name);
    if (v == nullptr || !v->is_string()) {
        return std::nullopt;
    }
    return v->get<std::string>();
}

// Low 32 bits of a JSON integer, signed or unsigned.
std::int32_t Low32(const json& v) {
    const std::uint64_t bits = v.is_number_unsigned()
                                   ? v.get<std::uint64_t>()
                                   : static_cast<std::uint64_t>(v.get<std::int64_t>());
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
}

// Only JSON integers count; reals, booleans and the rest are absent.
std::optional<std::int32_t> IntegerMember(const json& object, const char* name) {
    const json* v = Member(object, name);
    if (v == nullptr || !v->is_number_integer()) {
        return std::nullopt;
    }
    return Low32(*v);
}

// Truncates toward zero and saturates to the 32-bit range: a cast of an
// out-of-range double to int is undefined. NaN (only possible in a document
// built by the application) gives 0.
std::int32_t SaturatingInt32(double d) {
    if (std::isnan(d)) {
        return 0;
    }
    constexpr double kMax = 2147483647.0;
    constexpr double kMin = -2147483648.0;
    if (d >= kMax) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (d <= kMin) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(d);
}

// Number read with a default: absent gives the default, a number or boolean
// is converted (true is 1), anything else throws type error 302.
std::int32_t NumberOr(const json& object, const char* name, std::int32_t fallback) {
    const json* v = Member(object, name);
    if (v == nullptr) {
        return fallback;
    }
    if (v->is_number_float()) {
        return SaturatingInt32(v->get<double>());
    }
    if (v->is_number_integer()) {
        return Low32(*v);
    }
    // Booleans convert; strings, null, arrays and objects throw 302.
    return v->get<int>();
}

// Absent gives false; anything but a boolean throws type error 302.
bool FlagOr(const json& object, const char* name) {
    const json* v = Member(object, name);
    return v == nullptr ? false : v->get<bool>();
}

std::uint8_t ClampByte(std::int32_t v) {
    if (v < 0) {
        return 0;
    }
    if (v > 255) {
        return 255;
    }
    return static_cast<std::uint8_t>(v);
}

// No upper clamp: 70000 becomes 4464 and 65536 becomes 0.
std::uint16_t Count16(std::int32_t v) {
    return v < 0 ? 0 : static_cast<std::uint16_t>(v & 0xFFFF);
}

// The array under `name` (null when absent or not an array).
const json* ArrayMember(const json& object, const char* name) {
    const json* v = Member(object, name);
    return v != nullptr && v->is_array() ? v : nullptr;
}

// Appends every element that its reader keeps.
template <typename Record, typename Reader>
void ReadList(const json* array, std::vector<Record>& out, Reader read) {
    if (array == nullptr) {
        return;
    }
    for (const json& element : *array) {
        if (auto record = read(element)) {
            out.push_back(std::move(*record));
        }
    }
}

// A list of the root is engaged only when it keeps at least one element.
template <typename Record, typename Reader>
std::optional<std::vector<Record>> ReadRootList(const json& root, const char* name, Reader read) {
    std::vector<Record> records;
    ReadList(ArrayMember(root, name), records, read);
    if (records.empty()) {
        return std::nullopt;
    }
    return records;
}

cfg::Network ParseNetwork(const json& root) {
    cfg::Network network;
    const json* node = Member(root, "network");
    if (node == nullptr || !node->is_object()) {
        return network;
    }
    const auto mode = TextMember(*node, "mode");
    if (!mode) {
        return network;
    }
    if (*mode == "I2C" || *mode == "i2c") {
        network.mode = cfg::NetworkMode::I2C;
        if (const auto address = IntegerMember(*node, "address")) {
            network.i2c.address = static_cast<std::uint8_t>(*address & 0xFF);
        }
    } else if (*mode == "CAN" || *mode == "can") {
        network.mode = cfg::NetworkMode::CAN;
    }
    return network;
}

std::uint8_t ParseOrientation(const json& zone) {
    const json* node = Member(zone, "orientation");
    if (node == nullptr || !node->is_object()) {
        return 0;
    }
    struct Bit {
        const char* member;
        const char* text;
        std::uint8_t bit;
    };
    static constexpr Bit kBits[] = {
        {"cornerTopBottom", "bottom", cfg::Orientation::kCornerBottom},
        {"cornerLeftRight", "right", cfg::Orientation::kCornerRight},
        {"axisLayout", "cols", cfg::Orientation::kAxisCols},
        {"sequenceLayout", "zigzag", cfg::Orientation::kSequenceZigzag},
    };
    std::uint8_t orientation = 0;
    for (const Bit& b : kBits) {
        if (TextMember(*node, b.member) == b.text) {
            orientation |= b.bit;
        }
    }
    return orientation;
}

std::optional<cfg::Zone> ParseZone(const json& element) {
    if (!element.is_object()) {
        return std::nullopt;
    }
    auto id = TextMember(element, "id");
    if (!id) {
        return std::nullopt;
    }
    cfg::Zone zone;
    zone.id = std::move(*id);
    if (const auto brightness = IntegerMember(element, "brightness")) {
        zone.brightness = ClampByte(*brightness);
    }
    const auto type = TextMember(element, "type");
    if (!type) {
        return std::nullopt;
    }
    if (*type == "strip" || *type == "Strip") {
        cfg::StripShape strip;
        strip.length = Count16(NumberOr(element, "length", 0));
        strip.reversed = FlagOr(element, "reversed");
        zone.type = cfg::ZoneType::Strip;
        zone.strip = strip;
    } else if (*type == "matrix" || *type == "Matrix") {
        cfg::MatrixShape matrix;
        matrix.rows = Count16(NumberOr(element, "rows", 0));
        matrix.cols = Count16(NumberOr(element, "cols", 0));
        matrix.orientation = ParseOrientation(element);
        zone.type = cfg::ZoneType::Matrix;
        zone.matrix = matrix;
    } else {
        return std::nullopt;
    }
    return zone;
}

// Members of the "channels" object come in ascending byte order of their
// names: the order of nlohmann's std::map objects.
std::optional<std::vector<cfg::Channel>> ParseChannels(const json& root) {
    const json* node = Member(root, "channels");
    if (node == nullptr || !node->is_object()) {
        return std::nullopt;
    }
    std::vector<cfg::Channel> channels;
    for (const auto& [key, value] : node->items()) {
        if (!value.is_object()) {
            continue;
        }
        cfg::Channel channel;
        channel.key = key;
        channel.id = TextMember(value, "id").value_or(key);
        // Read before the id test: a bad length throws even on a channel
        // that is dropped for its empty id.
        channel.length = Count16(NumberOr(value, "length", 0));
        if (channel.id.empty() || channel.length == 0) {
            continue;
        }
        if (const auto brightness = IntegerMember(value, "brightness")) {
            channel.brightness = ClampByte(*brightness);
        }
        ReadList(ArrayMember(value, "zones"), channel.zones, ParseZone);
        channels.push_back(std::move(channel));
    }
    if (channels.empty()) {
        return std::nullopt;
    }
    return channels;
}

std::optional<cfg::Animation> ParseAnimation(const json& element) {
    if (!element.is_object()) {
        return std::nullopt;
    }
    auto animationId = TextMember(element, "animationId");
    if (!animationId) {
        return std::nullopt;
    }
    cfg::Animation step;
    step.animationId = std::move(*animationId);
    step.delay = Count16(NumberOr(element, "delay", 0));
    step.reversed = FlagOr(element, "reversed");
    const json* color = Member(element, "color");
    if (color != nullptr && color->is_object() && color->contains("r") && color->contains("g") &&
        color->contains("b")) {
        const std::uint8_t r = ClampByte(NumberOr(*color, "r", 0));
        const std::uint8_t g = ClampByte(NumberOr(*color, "g", 0));
        const std::uint8_t b = ClampByte(NumberOr(*color, "b", 0));
        step.color = internal::domain::Color(r, g, b);
    }
    if (const auto repeat = IntegerMember(element, "repeat")) {
        step.repeat = ClampByte(*repeat);
    }
    return step;
}

std::optional<cfg::AnimationSequence> ParseSequence(const json& element) {
    if (!element.is_object()) {
        return std::nullopt;
    }
    auto id = TextMember(element, "id");
    if (!id) {
        return std::nullopt;
    }
    cfg::AnimationSequence sequence;
    sequence.id = std::move(*id);
    ReadList(ArrayMember(element, "steps"), sequence.steps, ParseAnimation);
    return sequence;
}

std::optional<cfg::Bitmap> ParseBitmap(const json& element) {
    if (!element.is_object()) {
        return std::nullopt;
    }
    auto id = TextMember(element, "id");
    if (!id) {
        return std::nullopt;
    }
    cfg::Bitmap bitmap;
    bitmap.id = std::move(*id);
    // A text with the default "static"; a present non-text throws 302.
    const json* typeNode = Member(element, "type");
    const std::string type = typeNode == nullptr ? "static" : typeNode->get<std::string>();
    if (type == "animated" || type == "Animated") {
        bitmap.type = cfg::BitmapType::Animated;
        bitmap.folder = TextMember(element, "folder");
        if (const auto delay = IntegerMember(element, "delay")) {
            bitmap.delay = Count16(*delay);
        }
    } else {
        bitmap.type = cfg::BitmapType::Static;
        bitmap.path = TextMember(element, "path");
    }
    return bitmap;
}

internal::ModuleInfo::ModuleConnectionType ParseConnection(const json& element) {
    using internal::ModuleInfo::ModuleConnectionType;
    const auto text = TextMember(element, "connection");
    if (!text) {
        return ModuleConnectionType::I2C;
    }
    if (*text == "SPI") {
        return ModuleConnectionType::SPI;
    }
    if (*text == "UART") {
        return ModuleConnectionType::UART;
    }
    if (*text == "DIO") {
        return ModuleConnectionType::DIO;
    }
    if (*text == "AIO") {
        return ModuleConnectionType::AIO;
    }
    return ModuleConnectionType::I2C;
}

std::optional<cfg::Module> ParseModule(const json& element) {
    if (!element.is_object()) {
        return std::nullopt;
    }
    auto id = TextMember(element, "id");
    auto type = TextMember(element, "type");
    if (!id || !type) {
        return std::nullopt;
    }
    cfg::Module module;
    module.id = std::move(*id);
    module.type = std::move(*type);
    module.pollingRateMs = Count16(NumberOr(element, "pollingRateMs", 0));
    module.connection = ParseConnection(element);

    const json* settings = Member(element, "config");
    if (settings != nullptr && settings->is_object()) {
        std::unordered_map<std::string, cfg::ModuleConfigValue> values;
        for (const auto& [name, value] : settings->items()) {
            if (value.is_string()) {
                values.emplace(name, cfg::ModuleConfigValue(std::in_place_type<std::string>,
                                                            value.get<std::string>()));
            } else if (value.is_boolean()) {
                values.emplace(name,
                               cfg::ModuleConfigValue(std::in_place_type<bool>, value.get<bool>()));
            } else if (value.is_number_unsigned()) {
                values.emplace(name, cfg::ModuleConfigValue(std::in_place_type<std::uint64_t>,
                                                            value.get<std::uint64_t>()));
            } else if (value.is_number_integer()) {
                // A negative integer is kept as its 64-bit two's complement.
                values.emplace(name, cfg::ModuleConfigValue(
                                         std::in_place_type<std::uint64_t>,
                                         static_cast<std::uint64_t>(value.get<std::int64_t>())));
            } else if (value.is_number_float()) {
                values.emplace(
                    name, cfg::ModuleConfigValue(std::in_place_type<double>, value.get<double>()));
            }
            // null, arrays and objects are skipped.
        }
        if (!values.empty()) {
            module.config = std::move(values);
        }
    }
    return module;
}

std::optional<cfg::AnimationGroup> ParseGroup(const json& element) {
    if (!element.is_object()) {
        return std::nullopt;
    }
    auto id = TextMember(element, "id");
    if (!id) {
        return std::nullopt;
    }
    cfg::AnimationGroup group;
    group.id = std::move(*id);
    if (const json* zoneIds = ArrayMember(element, "zoneIds")) {
        for (const json& zoneId : *zoneIds) {
            if (zoneId.is_string()) {
                group.zoneIds.push_back(zoneId.get<std::string>());
            }
        }
    }
    return group;
}

}  // namespace

std::optional<internal::Configuration::PelixConfiguration> ParseConfig(const json& root) {
    cfg::PelixConfiguration config;
    if (!root.is_object()) {
        return config;
    }
    config.network = ParseNetwork(root);
    config.team = TextMember(root, "team");
    config.channels = ParseChannels(root);
    config.sequences = ReadRootList<cfg::AnimationSequence>(root, "sequences", ParseSequence);
    config.bitmaps = ReadRootList<cfg::Bitmap>(root, "bitmaps", ParseBitmap);
    config.sensors = ReadRootList<cfg::Module>(root, "sensors", ParseModule);
    config.groups = ReadRootList<cfg::AnimationGroup>(root, "groups", ParseGroup);
    return config;
}

std::optional<internal::Configuration::PelixConfiguration> ParseConfig(const std::string& text) {
    // Check first so that malformed text gives one log line and nullopt
    // rather than a parse exception; comments are not JSON. nlohmann's lexer
    // takes a NUL byte outside a string for the end of the input and would
    // accept "{}\0anything"; a raw NUL is never valid JSON, so refuse it here.
    if (text.find('\0') != std::string::npos || !json::accept(text, /*ignore_comments=*/false)) {
        internal::ConsoleLogger::getInstance().logError(kTag, "%s", "Invalid JSON text provided");
        return std::nullopt;
    }
    const json root = json::parse(text, /*cb=*/nullptr, /*allow_exceptions=*/true,
                                  /*ignore_comments=*/false);
    return ParseConfig(root);
}

}  // namespace pelix::config
