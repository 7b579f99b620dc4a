// Feeds arbitrary bytes to the configuration reader and to the C entry that
// parses into views. The only exception the reader may raise is nlohmann's
// type error 302 for a wrongly typed member; anything else, a crash, undefined
// behaviour or a view that disagrees with the reader is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Logger.hpp"
#include "pelix/config.hpp"
#include "pelix/pelix.h"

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

// A view text must hold every byte of the reader's text, NUL bytes included.
bool SameText(const char* view, const std::string& text) {
    return view != nullptr && std::memcmp(view, text.c_str(), text.size() + 1) == 0;
}

// The C entry must agree with the reader, and its views with the reader's
// result, through every accessor (indices just outside included).
void CheckViews(const std::string& text, const std::optional<cfg::PelixConfiguration>& config) {
    pelix_config_impl* views = nullptr;
    const pelix_error result = pelix_ParseConfig(text.data(), text.size(), &views);
    const pelix_error expected = text.empty() ? PELIX_ERR_INVALID_ARGUMENT
                                 : config     ? PELIX_OK
                                              : PELIX_ERR_PARSE;
    if (result != expected || (result != PELIX_OK) != (views == nullptr)) {
        std::abort();
    }
    if (result != PELIX_OK) {
        return;
    }
    const std::vector<cfg::Channel> noChannels;
    const std::vector<cfg::Module> noModules;
    const auto& channels = config->channels ? *config->channels : noChannels;
    const auto& modules = config->sensors ? *config->sensors : noModules;
    const int channelCount = pelix_ConfigGetChannelCount(views);
    const int moduleCount = pelix_ConfigGetModuleCount(views);
    if (channelCount != static_cast<int>(channels.size()) ||
        moduleCount != static_cast<int>(modules.size()) ||
        pelix_ConfigGetChannel(views, -1) != nullptr ||
        pelix_ConfigGetChannel(views, channelCount) != nullptr ||
        pelix_ConfigGetModule(views, -1) != nullptr ||
        pelix_ConfigGetModule(views, moduleCount) != nullptr) {
        std::abort();
    }
    for (int i = 0; i < channelCount; ++i) {
        const cfg::Channel& channel = channels[static_cast<std::size_t>(i)];
        const pelix_channel_impl* view = pelix_ConfigGetChannel(views, i);
        const int zoneCount = pelix_ChannelGetZoneCount(view);
        if (!SameText(pelix_ChannelGetId(view), channel.id) ||
            zoneCount != static_cast<int>(channel.zones.size()) ||
            pelix_ChannelGetZone(view, -1) != nullptr ||
            pelix_ChannelGetZone(view, zoneCount) != nullptr) {
            std::abort();
        }
        for (int z = 0; z < zoneCount; ++z) {
            const cfg::Zone& zone = channel.zones[static_cast<std::size_t>(z)];
            const pelix_zone_impl* zoneView = pelix_ChannelGetZone(view, z);
            if (!SameText(pelix_ZoneGetId(zoneView), zone.id) ||
                pelix_ZoneGetLedCount(zoneView) != zone.ledCount()) {
                std::abort();
            }
        }
    }
    for (int i = 0; i < moduleCount; ++i) {
        const cfg::Module& module = modules[static_cast<std::size_t>(i)];
        const pelix_module_impl* view = pelix_ConfigGetModule(views, i);
        const int connection = pelix_ModuleGetConnectionType(view);
        if (!SameText(pelix_ModuleGetId(view), module.id) ||
            !SameText(pelix_ModuleGetType(view), module.type) ||
            pelix_ModuleGetPollingRateMs(view) != module.pollingRateMs ||
            connection != pelix::internal::ModuleInfo::ConvertToC(module.connection) ||
            std::strcmp(pelix_ModuleConnectionTypeToString(connection), "Unknown") == 0) {
            std::abort();
        }
    }
    pelix_FreeConfig(views);
}

void ParseOne(const std::string& text) {
    std::optional<cfg::PelixConfiguration> config;
    try {
        config = pelix::config::ParseConfig(text);
        if (config) {
            CheckInvariants(*config);
        }
    } catch (const nlohmann::json::type_error& e) {
        if (e.id != 302) {
            std::abort();
        }
    }
    CheckViews(text, config);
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
