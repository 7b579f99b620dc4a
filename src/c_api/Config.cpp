// The C configuration functions: fetching and uploading a device's
// configuration text, parsing a text into read-only views, the views'
// accessors, and the texts handed to C callers.
//
// The views own copies of their texts (taken by length: an id may hold an
// escaped NUL), so a tree stays valid after the parsed configuration is gone.
// Nothing here keeps shared state; one tree may be read from many threads.
// Fetch and upload run on the caller's thread and block while the device base
// sends (and, for a fetch, waits); the device base does their locking.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "c_api/Handles.hpp"
#include "device/BaseOrblineCore.hpp"
#include "pelix/config.hpp"
#include "pelix/pelix.h"

struct pelix_zone_impl {
    std::string id;
    std::uint32_t ledCount = 0;
};

struct pelix_channel_impl {
    std::string id;
    std::vector<pelix_zone_impl> zones;
};

struct pelix_module_impl {
    std::string id;
    std::string type;
    std::uint16_t pollingRateMs = 0;
    int connection = 0;
};

struct pelix_config_impl {
    std::vector<pelix_channel_impl> channels;
    std::vector<pelix_module_impl> modules;
};

namespace {

namespace cfg = pelix::internal::Configuration;
using pelix_c_sdk::internal::deviceBaseOf;
using pelix_c_sdk::internal::DeviceInternalBase;
using pelix_c_sdk::internal::internalOf;

// Both the one-transmission limit and the 32-bit length of the upload.
static_assert(pelix::internal::kMaxConfigurationText <= UINT32_MAX);

// The device's configuration text through the device-base test of the
// object the handle was found to hold: 0 with `text` filled, 1 for an object
// without a device base, 4 when the request fails for any reason, 6 out of
// memory. No connection check: a device without a link fails the request.
pelix_error FetchConfig(DeviceInternalBase& object, int timeoutMs, std::string& text) {
    pelix::internal::BasePelixDevice* device = deviceBaseOf(&object);
    if (device == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    try {
        return pelix_c_sdk::internal::enterCall(object, [&] {
            return device->RequestConfig(text, timeoutMs) ? PELIX_OK : PELIX_ERR_TIMEOUT;
        });
    } catch (const std::bad_alloc&) {
        return PELIX_ERR_INTERNAL;
    } catch (...) {
        return PELIX_ERR_TIMEOUT;
    }
}

// The root lives in a block of the C allocator (callers release it through
// pelix_FreeConfig only), built and destroyed in place.
void DestroyRoot(pelix_config_impl* root) {
    root->~pelix_config_impl();
    std::free(root);
}

struct RootDeleter {
    void operator()(pelix_config_impl* root) const { DestroyRoot(root); }
};

// Throws std::bad_alloc when memory runs out; the caller releases the root.
void FillViews(const cfg::PelixConfiguration& config, pelix_config_impl& root) {
    if (config.channels) {
        root.channels.reserve(config.channels->size());
        for (const cfg::Channel& channel : *config.channels) {
            pelix_channel_impl view;
            view.id = channel.id;
            view.zones.reserve(channel.zones.size());
            for (const cfg::Zone& zone : channel.zones) {
                view.zones.push_back(pelix_zone_impl{zone.id, zone.ledCount()});
            }
            root.channels.push_back(std::move(view));
        }
    }
    if (config.sensors) {
        root.modules.reserve(config.sensors->size());
        for (const cfg::Module& module : *config.sensors) {
            root.modules.push_back(
                pelix_module_impl{module.id, module.type, module.pollingRateMs,
                                  pelix::internal::ModuleInfo::ConvertToC(module.connection)});
        }
    }
}

// A list size as the accessors' int; no real text comes near INT_MAX
// elements, but a count must never turn negative.
template <typename T>
int CountOf(const std::vector<T>& list) {
    return list.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX
                                                           : static_cast<int>(list.size());
}

template <typename T>
const T* ElementAt(const std::vector<T>& list, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) {
        return nullptr;
    }
    return &list[static_cast<std::size_t>(index)];
}

pelix_error ParseInto(const char* text, std::size_t length, pelix_config_impl** result) {
    const std::optional<cfg::PelixConfiguration> config =
        pelix::config::ParseConfig(std::string(text, length));
    if (!config) {
        return PELIX_ERR_PARSE;
    }
    void* block = std::malloc(sizeof(pelix_config_impl));
    if (block == nullptr) {
        return PELIX_ERR_INTERNAL;
    }
    std::unique_ptr<pelix_config_impl, RootDeleter> root(new (block) pelix_config_impl());
    FillViews(*config, *root);
    *result = root.release();
    return PELIX_OK;
}

}  // namespace

extern "C" {

pelix_error pelix_RequestConfig(orb_base_t* handle, char* buffer, size_t* size, int timeoutMs) {
    DeviceInternalBase* const object = internalOf(handle);
    if (object == nullptr || size == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    std::string text;
    const pelix_error fetched = FetchConfig(*object, timeoutMs, text);
    if (fetched != PELIX_OK) {
        return fetched;
    }
    // The text may hold NUL bytes: copied by its length, never as a C string.
    const std::size_t needed = text.size() + 1;
    if (buffer != nullptr) {
        if (*size < needed) {
            *size = needed;
            return PELIX_ERR_INVALID_ARGUMENT;
        }
        std::memcpy(buffer, text.data(), text.size());
        buffer[text.size()] = '\0';
    }
    *size = needed;
    return PELIX_OK;
}

pelix_error pelix_RequestConfigAlloc(orb_base_t* handle, char** out, int timeoutMs) {
    DeviceInternalBase* const object = internalOf(handle);
    if (object == nullptr || out == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    std::string text;
    const pelix_error fetched = FetchConfig(*object, timeoutMs, text);
    if (fetched != PELIX_OK) {
        return fetched;
    }
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) {
        *out = nullptr;
        return PELIX_ERR_INTERNAL;
    }
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    *out = copy;
    return PELIX_OK;
}

pelix_error pelix_ApplyConfig(orb_base_t* handle, const char* text, size_t length) {
    DeviceInternalBase* const device = internalOf(handle);
    // A longer text cannot travel in one file message; refusing it here also
    // keeps a length past 32 bits from being cut short on the way down.
    if (device == nullptr || text == nullptr || length == 0 ||
        length > pelix::internal::kMaxConfigurationText) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    return pelix_c_sdk::internal::guarded([&] {
        return pelix_c_sdk::internal::enterCall(*device, [&] {
            const pelix_error connection = pelix_c_sdk::internal::connectionOf(*device);
            if (connection != PELIX_OK) {
                return connection;
            }
            device->SendConfigurationInternal(reinterpret_cast<const std::uint8_t*>(text),
                                              static_cast<std::uint32_t>(length));
            return PELIX_OK;
        });
    });
}

pelix_error pelix_ParseConfig(const char* text, size_t length, pelix_config_impl** result) {
    if (text == nullptr || result == nullptr || length == 0) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    try {
        return ParseInto(text, length, result);
    } catch (const std::bad_alloc&) {
        return PELIX_ERR_INTERNAL;
    } catch (const nlohmann::json::exception&) {
        // The reader's type errors for wrongly typed members.
        return PELIX_ERR_PARSE;
    } catch (...) {
        return PELIX_ERR_INTERNAL;
    }
}

void pelix_FreeConfig(pelix_config_impl* config) {
    if (config != nullptr) {
        DestroyRoot(config);
    }
}

int pelix_ConfigGetChannelCount(const pelix_config_impl* config) {
    return config == nullptr ? 0 : CountOf(config->channels);
}

const pelix_channel_impl* pelix_ConfigGetChannel(const pelix_config_impl* config, int index) {
    return config == nullptr ? nullptr : ElementAt(config->channels, index);
}

const char* pelix_ChannelGetId(const pelix_channel_impl* channel) {
    return channel == nullptr ? nullptr : channel->id.c_str();
}

int pelix_ChannelGetZoneCount(const pelix_channel_impl* channel) {
    return channel == nullptr ? 0 : CountOf(channel->zones);
}

const pelix_zone_impl* pelix_ChannelGetZone(const pelix_channel_impl* channel, int index) {
    return channel == nullptr ? nullptr : ElementAt(channel->zones, index);
}

const char* pelix_ZoneGetId(const pelix_zone_impl* zone) {
    return zone == nullptr ? nullptr : zone->id.c_str();
}

uint32_t pelix_ZoneGetLedCount(const pelix_zone_impl* zone) {
    return zone == nullptr ? 0 : zone->ledCount;
}

int pelix_ConfigGetModuleCount(const pelix_config_impl* config) {
    return config == nullptr ? 0 : CountOf(config->modules);
}

const pelix_module_impl* pelix_ConfigGetModule(const pelix_config_impl* config, int index) {
    return config == nullptr ? nullptr : ElementAt(config->modules, index);
}

const char* pelix_ModuleGetId(const pelix_module_impl* module) {
    return module == nullptr ? nullptr : module->id.c_str();
}

const char* pelix_ModuleGetType(const pelix_module_impl* module) {
    return module == nullptr ? nullptr : module->type.c_str();
}

uint16_t pelix_ModuleGetPollingRateMs(const pelix_module_impl* module) {
    return module == nullptr ? 0 : module->pollingRateMs;
}

int pelix_ModuleGetConnectionType(const pelix_module_impl* module) {
    return module == nullptr ? 0 : module->connection;
}

void pelix_FreeString(char* text) {
    std::free(text);
}

const char* pelix_ModuleConnectionTypeToString(int type) {
    switch (type) {
        case 0:
            return "I2C";
        case 1:
            return "SPI";
        case 2:
            return "UART";
        case 3:
            return "DIO";
        case 4:
            return "AIO";
        default:
            return "Unknown";
    }
}

}  // extern "C"
