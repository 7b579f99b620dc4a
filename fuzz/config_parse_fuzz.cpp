// Feeds arbitrary bytes to the configuration reader. The only exception it
// may raise is nlohmann's type error 302 for a wrongly typed member; anything
// else, a crash or undefined behaviour is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "foundation/Logger.hpp"
#include "pelix/config.hpp"

namespace {

namespace cfg = pelix::internal::Configuration;

// What every result must satisfy, whatever the text.
void CheckInvariants(const cfg::PelixConfiguration& config) {
    const bool emptyList = (config.channels && config.channels->empty()) ||
                           (config.sequences && config.sequences->empty()) ||
                           (config.bitmaps && config.bitmaps->empty()) ||
                           (config.groups && config.groups->empty()) ||
                           (config.sensors && config.sensors->empty());
    if (emptyList) {
        std::abort();
    }
    if (config.channels) {
        for (const auto& channel : *config.channels) {
            if (channel.id.empty() || channel.length == 0) {
                std::abort();
            }
            for (const auto& zone : channel.zones) {
                if (zone.type == cfg::ZoneType::Matrix && (zone.matrix.orientation & 0xF0) != 0) {
                    std::abort();
                }
                (void)zone.ledCount();
            }
        }
    }
    if (config.sensors) {
        for (const auto& module : *config.sensors) {
            if (module.config && module.config->empty()) {
                std::abort();
            }
        }
    }
}

void ParseOne(const std::string& text) {
    try {
        if (const auto config = pelix::config::ParseConfig(text)) {
            CheckInvariants(*config);
        }
    } catch (const nlohmann::json::type_error& e) {
        if (e.id != 302) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every rejected text logs a line; keep the fuzzer's output readable.
    pelix::internal::ConsoleLogger::getInstance().setSink(
        [](pelix::internal::Constants::Logging::Level, const char*) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    ParseOne(input);
    // The same bytes as an element of each section, so that the element
    // readers are reached without the fuzzer first having to find them.
    static const char* const kFrames[][2] = {
        {R"({"channels":{"c":)", "}}"},
        {R"({"channels":{"c":{"length":1,"zones":[)", "]}}}"},
        {R"({"sequences":[{"id":"s","steps":[)", "]}]}"},
        {R"({"bitmaps":[)", "]}"},
        {R"({"sensors":[)", "]}"},
        {R"({"groups":[)", "]}"},
        {R"({"network":)", "}"},
    };
    for (const auto& frame : kFrames) {
        ParseOne(frame[0] + input + frame[1]);
    }
    return 0;
}
