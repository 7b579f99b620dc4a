#pragma once

// Device events as the library carries them: the fixed 22-byte head that the
// device sends, plus an optional text shared by reference counting between
// the copies of one event.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <type_traits>

#include "pelix/export.h"
#include "protocol/RefCounted.hpp"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "wire records are copied to and from buffers as they stand in memory");

namespace pelix::internal::Eventing {

constexpr std::size_t kEventHeaderSize = 22;
constexpr std::size_t kEventDataSize = 18;
// The Error / FatalError message occupies header bytes 5..21.
constexpr std::size_t kEventMessageOffset = 5;
constexpr std::size_t kEventMessageSize = 17;

constexpr std::uint32_t kHeartBeatEventType = 1024;

// The head of every event transmission's payload. `data` holds header bytes
// 4..21; their meaning depends on `type`, which is carried unchecked. Read
// from a buffer only through readFrom.
struct __attribute__((packed)) EventHeader {
    std::uint32_t type;
    std::uint8_t data[kEventDataSize];

    static EventHeader readFrom(const std::uint8_t* bytes) {
        EventHeader header;
        std::memcpy(&header, bytes, sizeof header);
        return header;
    }

    // Header byte n (4..21); 0 for any other n.
    std::uint8_t byteAt(std::size_t n) const {
        return n >= 4 && n < kEventHeaderSize ? data[n - 4] : 0;
    }
    // RegisteredEntity: the u16 id in header bytes 4..5.
    std::uint16_t entityId() const { return static_cast<std::uint16_t>(data[0] | (data[1] << 8)); }
    // HeartBeat: the signed device status in header byte 4.
    std::int8_t heartbeatStatus() const { return static_cast<std::int8_t>(data[0]); }
    // Error / FatalError: the message up to its first zero byte, never more
    // than the 17 bytes of its field (the device need not terminate it).
    std::string_view message() const {
        const char* text = reinterpret_cast<const char*>(data + (kEventMessageOffset - 4));
        std::size_t n = 0;
        while (n < kEventMessageSize && text[n] != '\0') {
            ++n;
        }
        return std::string_view(text, n);
    }
};
static_assert(sizeof(EventHeader) == kEventHeaderSize);
static_assert(std::is_trivially_copyable_v<EventHeader>);

// An event's text: a count and `length` bytes right behind the object, in one
// block of the C allocator. The text carries no terminating zero. The last
// unref frees the block, on whichever thread drops it.
class ExtraMessagePayload final : public RefCounted {
  public:
    // Null for a null text, a zero length or when memory runs out.
    static ExtraMessagePayload* create(const char* text, std::uint16_t length);

    void unref() const override;

    std::uint16_t getLength() const { return length; }
    const char* getText() const { return reinterpret_cast<const char*>(this + 1); }

  private:
    ExtraMessagePayload() = default;
    ~ExtraMessagePayload() override = default;

    std::uint16_t length = 0;
};

// One device event. Copies share the text; the copy and move operations keep
// exactly one reference per event that holds the text. Not synchronised: the
// owner guards an event, but copies may be destroyed on different threads.
// Exported because the exported device base takes and returns events.
class PELIX_API Event {
  public:
    Event();
    Event(const Event& other);
    Event(Event&& other) noexcept;
    Event& operator=(const Event& other);
    Event& operator=(Event&& other) noexcept;
    ~Event();

    // Replaces the text with a copy of length bytes (none for a null text or
    // length 0). The new text is made before the old one is let go, so an
    // event may be given its own text.
    void setExtraMessage(const char* text, std::uint16_t length);

    bool hasExtraMessage() const { return extraMessage != nullptr; }
    // The first text byte, or null; not terminated: read getExtraMessageLength
    // bytes. Out of line, so code outside the library never touches the
    // text's hidden class (a sanitizer's type check would need its typeinfo).
    const char* getExtraMessageStr() const;
    std::uint16_t getExtraMessageLength() const;
    std::string_view getExtraMessage() const {
        return std::string_view(getExtraMessageStr(), getExtraMessageLength());
    }

    EventHeader header{};

  private:
    __attribute__((visibility("hidden"))) void release();

    // One reference when not null; never a text of length 0.
    const ExtraMessagePayload* extraMessage = nullptr;
};

// Holds one callable that receives events; held by shared pointer.
class EventHandler {
  public:
    using Callback = std::function<void(const Event&)>;

    EventHandler() = default;
    explicit EventHandler(Callback callback) : callback(std::move(callback)) {}

    void set(Callback newCallback) { callback = std::move(newCallback); }
    // Does nothing while no callable is set.
    void Handle(const Event& event) const {
        if (callback) {
            callback(event);
        }
    }

  private:
    Callback callback;
};

}  // namespace pelix::internal::Eventing
