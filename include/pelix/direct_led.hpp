#pragma once

// Streams whole pixel frames to one zone of a device, each frame full or as
// an XOR delta against the previous one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pelix/export.h"
#include "pelix/pelix_types.h"

struct pelix_direct_led_impl;

namespace pelix::internal {
class DirectBufferManager;
}

namespace pelix::device {

// Two modes, fixed by the constructor:
// - on a C device handle (also CreateDirectLED of a device class): owns a C
//   direct-LED object and forwards to it. Destroy the object before the
//   device. Should the device go first (its C++ object or its handle
//   destroyed), the object is detached: every update answers false,
//   IsInitialized false, the length and zone stay readable, and its
//   destruction still frees the C object;
// - on a send function: keeps its own frame buffer and hands every frame's
//   zone id, bytes (padded to a multiple of 4), count and delta flag to the
//   function, on the thread that calls the update.
// Updates answer false for bad arguments, an uninitialised object, a frame of
// the wrong length or a failed send; after a failed send (a non-zero result,
// or an exception, which passes on unchanged) the next frame goes out full.
// No lock: one thread at a time per object. Movable, not copyable;
// a moved-from object is uninitialised.
class DirectLED {
  public:
    using SendFunction = std::function<pelix_error(std::uint16_t zoneId, const std::uint8_t* data,
                                                   std::size_t count, bool delta)>;

    // Uninitialised when the C object cannot be made (no device, a count of 0
    // or above 1358, no memory).
    PELIX_API DirectLED(orb_base_t* device, std::string_view zone, std::size_t ledCount,
                        int fullRefreshInterval);
    // Uninitialised for an empty function or a count of 0 or above 1358 (a
    // frame message must fit one transmission).
    PELIX_API DirectLED(SendFunction send, std::string_view zone, std::size_t ledCount,
                        int fullRefreshInterval);
    PELIX_API DirectLED(DirectLED&& other) noexcept;
    PELIX_API DirectLED& operator=(DirectLED&& other) noexcept;
    DirectLED(const DirectLED&) = delete;
    DirectLED& operator=(const DirectLED&) = delete;
    PELIX_API ~DirectLED();

    // Missing colours go out black, extra ones are ignored.
    PELIX_API bool Update(const pelix_color* colors, std::size_t count);
    PELIX_API bool Update(const std::vector<pelix_color>& colors);
    // Exactly GetExpectedBufferLength() bytes on a send function; the C
    // object pads or cuts the bytes to its frame.
    PELIX_API bool UpdateRaw(const std::uint8_t* rgb, std::size_t length);
    PELIX_API bool ForceFullUpdate(const pelix_color* colors, std::size_t count);
    PELIX_API bool ForceFullUpdate(const std::vector<pelix_color>& colors);
    PELIX_API bool ForceFullUpdateRaw(const std::uint8_t* rgb, std::size_t length);

    // The next frame goes out full.
    PELIX_API void Reset();
    // 0 or less: no full frame is forced after the first.
    PELIX_API void SetFullRefreshInterval(int frames);

    PELIX_API std::size_t GetLength() const;
    PELIX_API std::size_t GetExpectedBufferLength() const;
    PELIX_API bool IsInitialized() const;
    // The zone name, or NULL when it is empty; valid while the object lives.
    PELIX_API const char* GetZoneId() const;

  private:
    bool sendRaw(const std::uint8_t* rgb, std::size_t length, bool full);
    bool sendColors(const pelix_color* colors, std::size_t count, bool full);
    // True for 0; otherwise resets the stream, so the next frame goes out full.
    bool handOff(pelix_error result);
    void release() noexcept;
    void takeFrom(DirectLED& other) noexcept;

    pelix_direct_led_impl* handle = nullptr;
    std::size_t ledCount = 0;
    std::string zoneId;
    std::unique_ptr<pelix::internal::DirectBufferManager> bufferManager;
    std::vector<std::uint8_t> scratch;
    SendFunction sendFunction;
};

}  // namespace pelix::device
