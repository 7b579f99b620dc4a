/*
 * Streams LED frames to one zone through one of two back ends. A C direct-LED handle is used when
 * the object is built from a device pointer. A local DirectBufferManager plus a send function is
 * used when it is built from a send function. Every update goes through sendRaw or sendColors,
 * which prefer the handle. Otherwise, colors are packed into scratch, the buffer manager turns the
 * frame into a message, and the message header is parsed so its payload can go to the send
 * function. A failed send resets the buffered state, and moving hands both back ends over and
 * empties the source.
 */
#include "pelix/direct_led.hpp"

#include <algorithm>
#include <utility>

#include "device/DirectBufferManager.hpp"
#include "device/DirectLEDBuffer.hpp"
#include "pelix/pelix.h"

namespace pelix::device {
namespace {

using pelix::internal::DirectBufferManager;
using pelix::internal::DirectLEDBuffer;

constexpr std::size_t kBytesPerLed = 3;

// Whether a send-function object can stream frames of this many LEDs: the
// buffer refuses frames whose message would not fit one transmission, so an
// object for a larger zone could never send.
bool frameFits(std::size_t ledCount) {
    // Integer division gives the largest LED count whose 3-byte payload fits. For example, a limit
    // of 10 bytes would allow 3 LEDs (9 bytes), not 4. Zero LEDs is refused.
    return ledCount != 0 && ledCount <= DirectLEDBuffer::kMaxFrameLength / kBytesPerLed;
}

}  // namespace

DirectLED::DirectLED(orb_base_t* device, std::string_view zone, std::size_t ledCount,
                     int fullRefreshInterval)
    : ledCount(ledCount), zoneId(zone) {
    pelix_direct_led_impl* created = nullptr;
    // A handle is kept only if the create call returns PELIX_OK and a non-null object.
    if (pelix_DirectLEDCreate(device, zoneId.c_str(), ledCount, fullRefreshInterval, &created) ==
            PELIX_OK &&
        created != nullptr) {
        handle = created;
    }
}

DirectLED::DirectLED(SendFunction send, std::string_view zone, std::size_t ledCount,
                     int fullRefreshInterval)
    : ledCount(ledCount), zoneId(zone), sendFunction(std::move(send)) {
    // Without a callable send function or a fitting count, neither the buffer manager nor scratch
    // is made. Every update then returns false, and IsInitialized reports false.
    if (sendFunction && frameFits(ledCount)) {
        bufferManager = std::make_unique<DirectBufferManager>(
            std::string_view(zoneId), ledCount * kBytesPerLed, fullRefreshInterval);
        // The size of scratch is also the only raw length sendRaw accepts. For example, 10 LEDs
        // give 30 bytes.
        scratch.assign(ledCount * kBytesPerLed, 0);
    }
}

DirectLED::DirectLED(DirectLED&& other) noexcept {
    takeFrom(other);
}

DirectLED& DirectLED::operator=(DirectLED&& other) noexcept {
    if (this != &other) {
        // This object's own handle and buffer are freed before the other's are taken, so nothing
        // of its own is leaked.
        release();
        takeFrom(other);
    }
    return *this;
}

DirectLED::~DirectLED() {
    release();
}

void DirectLED::release() noexcept {
    if (handle != nullptr) {
        // The member is nulled before destroy runs, so a later release (for example, from the
        // destructor) is a no-op.
        pelix_DirectLEDDestroy(std::exchange(handle, nullptr));
    }
    bufferManager.reset();
    sendFunction = nullptr;
}

void DirectLED::takeFrom(DirectLED& other) noexcept {
    // Every field is reset or cleared in the source, so its destructor and later calls release and
    // send nothing.
    handle = std::exchange(other.handle, nullptr);
    ledCount = std::exchange(other.ledCount, 0);
    zoneId = std::move(other.zoneId);
    other.zoneId.clear();
    bufferManager = std::move(other.bufferManager);
    scratch = std::move(other.scratch);
    other.scratch.clear();
    // A moved-from std::function is only "valid but unspecified".
    sendFunction = std::move(other.sendFunction);
    other.sendFunction = nullptr;
}

bool DirectLED::sendRaw(const std::uint8_t* rgb, std::size_t length, bool full) {
    if (rgb == nullptr || length == 0) {
        return false;
    }
    // A handle takes precedence over the buffered path, and no length check is made here on that
    // path.
    if (handle != nullptr) {
        const pelix_error result = full ? pelix_DirectLEDForceFullUpdateRaw(handle, rgb, length)
                                        : pelix_DirectLEDUpdateRaw(handle, rgb, length);
        return handOff(result);
    }
    if (!bufferManager || !sendFunction) {
        return false;
    }
    // A frame of the wrong length is refused before it reaches the buffer, so
    // it cannot use up a full refresh that is due.
    if (length != scratch.size()) {
        return false;
    }
    const std::vector<std::uint8_t> message =
        full ? bufferManager->forceFullUpdate(rgb, length) : bufferManager->update(rgb, length);
    // A message shorter than the header has no payload or zone to send, so it is refused.
    if (message.size() < DirectLEDBuffer::kMessageOverhead) {
        return false;
    }
    // The zone id sits little-endian in header bytes 2 and 3, and the delta flag is the top bit of
    // byte 6. For example, bytes 0x34 and 0x12 give zone 0x1234.
    const auto zone = static_cast<std::uint16_t>(message[2] | (message[3] << 8));
    const bool delta = (message[6] & 0x80) != 0;
    // Only the payload after the header reaches the send function; the zone and delta flag go as
    // separate arguments.
    const std::uint8_t* data = message.data() + DirectLEDBuffer::kMessageOverhead;
    const std::size_t count = message.size() - DirectLEDBuffer::kMessageOverhead;
    pelix_error result = PELIX_OK;
    try {
        result = sendFunction(zone, data, count, delta);
    } catch (...) {
        // The buffer has already moved on to this frame, which the device
        // may never have received.
        Reset();
        // The original exception is rethrown after the reset, so the caller sees the send
        // function's own failure.
        throw;
    }
    return handOff(result);
}

bool DirectLED::handOff(pelix_error result) {
    if (result == PELIX_OK) {
        return true;
    }
    // The device may not hold the frame the next delta would build on.
    Reset();
    return false;
}

bool DirectLED::sendColors(const pelix_color* colors, std::size_t count, bool full) {
    if (colors == nullptr || count == 0) {
        return false;
    }
    if (handle != nullptr) {
        const pelix_error result = full ? pelix_DirectLEDForceFullUpdate(handle, colors, count)
                                        : pelix_DirectLEDUpdate(handle, colors, count);
        return handOff(result);
    }
    // An empty scratch means no usable LED count was given, so there is no frame to pack into.
    if (!bufferManager || scratch.empty()) {
        return false;
    }
    // Extra colors are dropped and missing ones become black. For example, 5 colors on an 8-LED
    // zone fill 15 bytes and zero the last 9.
    const std::size_t shown = std::min(count, ledCount);
    for (std::size_t i = 0; i < shown; ++i) {
        scratch[kBytesPerLed * i] = colors[i].r;
        scratch[kBytesPerLed * i + 1] = colors[i].g;
        scratch[kBytesPerLed * i + 2] = colors[i].b;
    }
    std::fill(scratch.begin() + static_cast<std::ptrdiff_t>(kBytesPerLed * shown), scratch.end(),
              std::uint8_t{0});
    // The packed frame is always the full scratch length, so sendRaw's length check passes.
    return sendRaw(scratch.data(), scratch.size(), full);
}

bool DirectLED::Update(const pelix_color* colors, std::size_t count) {
    return sendColors(colors, count, false);
}

bool DirectLED::Update(const std::vector<pelix_color>& colors) {
    return Update(colors.data(), colors.size());
}

bool DirectLED::UpdateRaw(const std::uint8_t* rgb, std::size_t length) {
    return sendRaw(rgb, length, false);
}

bool DirectLED::ForceFullUpdate(const pelix_color* colors, std::size_t count) {
    return sendColors(colors, count, true);
}

bool DirectLED::ForceFullUpdate(const std::vector<pelix_color>& colors) {
    return ForceFullUpdate(colors.data(), colors.size());
}

bool DirectLED::ForceFullUpdateRaw(const std::uint8_t* rgb, std::size_t length) {
    return sendRaw(rgb, length, true);
}

// Each back end that exists is reset. This is also the step handOff and the exception path rely on
// after a failed send.
void DirectLED::Reset() {
    if (handle != nullptr) {
        pelix_DirectLEDReset(handle);
    }
    if (bufferManager) {
        bufferManager->reset();
    }
}

// The interval is forwarded to whichever back end exists. With neither, the call does nothing.
void DirectLED::SetFullRefreshInterval(int frames) {
    if (handle != nullptr) {
        pelix_DirectLEDSetRefreshInterval(handle, frames);
    }
    if (bufferManager) {
        bufferManager->setFullRefreshInterval(frames);
    }
}

std::size_t DirectLED::GetLength() const {
    // With a handle, its own length is reported rather than the ledCount stored at construction.
    if (handle != nullptr) {
        return pelix_DirectLEDGetLength(handle);
    }
    return ledCount;
}

std::size_t DirectLED::GetExpectedBufferLength() const {
    // For example, 60 LEDs give an expected raw buffer of 180 bytes.
    return GetLength() * kBytesPerLed;
}

bool DirectLED::IsInitialized() const {
    if (handle != nullptr) {
        return pelix_DirectLEDIsInitialized(handle);
    }
    return bufferManager != nullptr;
}

const char* DirectLED::GetZoneId() const {
    if (handle != nullptr) {
        return pelix_DirectLEDGetZoneId(handle);
    }
    // An empty zone name is reported as null rather than as an empty string.
    return zoneId.empty() ? nullptr : zoneId.c_str();
}

}  // namespace pelix::device
