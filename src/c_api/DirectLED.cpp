// C direct-LED objects: whole frames of one zone, sent full or as XOR deltas
// against the previous frame.
//
// No lock of its own: one object is used by one thread at a time. The object
// holds its device's life, never the handle: each update is a call of the
// life, refused once the device is destroyed, so an object that outlives its
// device answers 2.

#include "c_api/DirectLED.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "c_api/Handles.hpp"
#include "pelix/pelix.h"

struct pelix_direct_led_impl {
    pelix_direct_led_impl(orb_base_t* handle, const char* zone, std::size_t ledCount,
                          int fullRefreshInterval);

    // The frame is filled even when the send is refused afterwards.
    void ColorsToRGB(const pelix_color* colors, std::size_t count);
    void CopyRGB(const std::uint8_t* rgb, std::size_t len);
    pelix_error SendUpdate(bool full);

    // Set while initialized; the object is reached only inside a call of
    // the life.
    std::shared_ptr<pelix::internal::DeviceLife> life;
    pelix_c_sdk::internal::DeviceInternalBase* device = nullptr;
    std::string zoneId;
    std::size_t ledCount;
    std::unique_ptr<pelix::internal::DirectBufferManager> bufferManager;
    // LED i at bytes 3i (red), 3i + 1 (green), 3i + 2 (blue); made once.
    std::vector<std::uint8_t> rgbFrame;
    bool initialized = false;
};

using namespace pelix_c_sdk::internal;

pelix_direct_led_impl::pelix_direct_led_impl(orb_base_t* handle, const char* zone,
                                             std::size_t ledCount, int fullRefreshInterval)
    : zoneId(zone != nullptr ? zone : ""), ledCount(ledCount), rgbFrame(ledCount * 3, 0) {
    DeviceInternalBase* const object = internalOf(handle);
    if (object != nullptr && zone != nullptr && ledCount != 0) {
        device = object;
        life = device->Life();
        bufferManager = std::make_unique<pelix::internal::DirectBufferManager>(
            std::string_view(zoneId), rgbFrame.size(), fullRefreshInterval);
        initialized = true;
    }
}

void pelix_direct_led_impl::ColorsToRGB(const pelix_color* colors, std::size_t count) {
    const std::size_t lit = std::min(count, ledCount);
    for (std::size_t i = 0; i < lit; ++i) {
        rgbFrame[3 * i] = colors[i].r;
        rgbFrame[3 * i + 1] = colors[i].g;
        rgbFrame[3 * i + 2] = colors[i].b;
    }
    std::fill(rgbFrame.begin() + static_cast<std::ptrdiff_t>(3 * lit), rgbFrame.end(), 0);
}

void pelix_direct_led_impl::CopyRGB(const std::uint8_t* rgb, std::size_t len) {
    const std::size_t n = std::min(len, rgbFrame.size());
    std::copy(rgb, rgb + n, rgbFrame.begin());
    std::fill(rgbFrame.begin() + static_cast<std::ptrdiff_t>(n), rgbFrame.end(), 0);
}

// The model test comes before the manager sees the frame, so a refusal for
// the connection or the model leaves the delta chain as it was.
pelix_error pelix_direct_led_impl::SendUpdate(bool full) {
    if (!initialized) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    return pelix::internal::DeviceLife::Call(life, [&] {
        const pelix_error connection = connectionOf(*device);
        if (connection != PELIX_OK) {
            return connection;
        }
        return withModel(*device, PELIX_ERR_NOT_SUPPORTED, [&](auto& model) {
            return sendDirectFrame(model.device(), *bufferManager, rgbFrame, full);
        });
    });
}

namespace {

pelix_error updateColors(pelix_direct_led_impl* led, const pelix_color* colors, std::size_t count,
                         bool full) {
    if (led == nullptr || colors == nullptr || count == 0) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    return guarded([&] {
        led->ColorsToRGB(colors, count);
        return led->SendUpdate(full);
    });
}

pelix_error updateRaw(pelix_direct_led_impl* led, const std::uint8_t* rgb, std::size_t len,
                      bool full) {
    if (led == nullptr || rgb == nullptr || len == 0) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    return guarded([&] {
        led->CopyRGB(rgb, len);
        return led->SendUpdate(full);
    });
}

}  // namespace

extern "C" {

PELIX_API pelix_error pelix_DirectLEDCreate(orb_base_t* handle, const char* zone, size_t ledCount,
                                            int fullRefreshInterval, pelix_direct_led_impl** out) {
    DeviceInternalBase* const object = internalOf(handle);
    if (object == nullptr || zone == nullptr || ledCount == 0 || out == nullptr ||
        ledCount > kMaxDirectLEDs) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    try {
        // Should the constructor throw, the block is freed again by new.
        auto* led = new (std::nothrow)
            pelix_direct_led_impl(object->OwnHandle(), zone, ledCount, fullRefreshInterval);
        if (led == nullptr) {
            return PELIX_ERR_INTERNAL;
        }
        if (!led->initialized) {
            delete led;
            return PELIX_ERR_INTERNAL;
        }
        *out = led;
        return PELIX_OK;
    } catch (...) {
        return PELIX_ERR_INTERNAL;
    }
}

PELIX_API void pelix_DirectLEDDestroy(pelix_direct_led_impl* led) {
    delete led;
}

PELIX_API pelix_error pelix_DirectLEDUpdate(pelix_direct_led_impl* led, const pelix_color* colors,
                                            size_t count) {
    return updateColors(led, colors, count, false);
}

PELIX_API pelix_error pelix_DirectLEDUpdateRaw(pelix_direct_led_impl* led, const uint8_t* rgb,
                                               size_t len) {
    return updateRaw(led, rgb, len, false);
}

PELIX_API pelix_error pelix_DirectLEDForceFullUpdate(pelix_direct_led_impl* led,
                                                     const pelix_color* colors, size_t count) {
    return updateColors(led, colors, count, true);
}

PELIX_API pelix_error pelix_DirectLEDForceFullUpdateRaw(pelix_direct_led_impl* led,
                                                        const uint8_t* rgb, size_t len) {
    return updateRaw(led, rgb, len, true);
}

PELIX_API void pelix_DirectLEDReset(pelix_direct_led_impl* led) {
    if (led != nullptr && led->bufferManager) {
        led->bufferManager->reset();
    }
}

PELIX_API void pelix_DirectLEDSetRefreshInterval(pelix_direct_led_impl* led, int frames) {
    if (led != nullptr && led->bufferManager) {
        led->bufferManager->setFullRefreshInterval(frames);
    }
}

PELIX_API size_t pelix_DirectLEDGetLength(const pelix_direct_led_impl* led) {
    return led != nullptr ? led->ledCount : 0;
}

PELIX_API const char* pelix_DirectLEDGetZoneId(const pelix_direct_led_impl* led) {
    return led != nullptr ? led->zoneId.c_str() : nullptr;
}

PELIX_API bool pelix_DirectLEDIsInitialized(const pelix_direct_led_impl* led) {
    return led != nullptr && led->initialized && !led->life->Retired();
}

}  // extern "C"
