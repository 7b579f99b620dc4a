/*
 * Pins the default state of the configuration model and two facts derived from it: a zone's LED
 * count, taken from its shape, and the C numbers of the module connection types. Nothing is parsed
 * here; each value comes from default construction or direct assignment.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "pelix/config.hpp"

namespace cfg = pelix::internal::Configuration;
namespace module_info = pelix::internal::ModuleInfo;

namespace {

TEST(ConfigModel, Defaults) {
    const cfg::PelixConfiguration config;
    EXPECT_FALSE(config.team.has_value());
    EXPECT_EQ(config.network.mode, cfg::NetworkMode::Unspecified);
    // Fixes the numeric value 1 of NetworkMode::Unspecified as well as the enumerator itself.
    EXPECT_EQ(static_cast<int>(config.network.mode), 1);
    EXPECT_EQ(config.network.i2c.address, 0);
    EXPECT_FALSE(config.channels || config.sequences || config.bitmaps || config.groups ||
                 config.sensors);

    const cfg::Zone zone;
    EXPECT_EQ(zone.type, cfg::ZoneType::Strip);
    EXPECT_EQ(zone.strip.length, 0);
    EXPECT_FALSE(zone.strip.reversed);
    // A default zone is a strip of length 0, so it counts no LEDs.
    EXPECT_EQ(zone.ledCount(), 0u);

    const cfg::Module module;
    EXPECT_EQ(module.connection, module_info::ModuleConnectionType::I2C);
    EXPECT_EQ(module.pollingRateMs, 0);
    EXPECT_EQ(cfg::Bitmap().type, cfg::BitmapType::Static);
    EXPECT_EQ(cfg::Animation().delay, 0);
}

TEST(ConfigModel, ZoneLedCountFollowsItsShape) {
    cfg::Zone zone;
    zone.strip.length = 60;
    EXPECT_EQ(zone.ledCount(), 60u);
    zone.type = cfg::ZoneType::Matrix;
    zone.matrix = cfg::MatrixShape{4, 8, 0};
    // Once type is Matrix, ledCount follows the matrix shape, 4 × 8 = 32, and the strip's 60 no
    // longer counts.
    EXPECT_EQ(zone.ledCount(), 32u);
    // A copy keeps the shape that its type names.
    const cfg::Zone copy = zone;
    EXPECT_EQ(copy.ledCount(), 32u);
}

TEST(ConfigModel, ConnectionTypesConvertToTheSameNumbers) {
    using T = module_info::ModuleConnectionType;
    // The C numbers run 0 to 4 in the order I2C, SPI, UART, DIO, AIO.
    EXPECT_EQ(module_info::ConvertToC(T::I2C), 0);
    EXPECT_EQ(module_info::ConvertToC(T::SPI), 1);
    EXPECT_EQ(module_info::ConvertToC(T::UART), 2);
    EXPECT_EQ(module_info::ConvertToC(T::DIO), 3);
    EXPECT_EQ(module_info::ConvertToC(T::AIO), 4);
    // The enum's underlying type must be exactly std::int32_t.
    static_assert(std::is_same_v<std::underlying_type_t<T>, std::int32_t>);
}

}  // namespace
