#pragma once

// The device event record of the C++ interface.

#include <cstdint>
#include <string>

#include "pelix/export.h"
#include "pelix/pelix_types.h"

namespace pelix {

// A device event: the type and the 36 data bytes of the C record, with the
// event's extra text held in the record itself. Copyable and movable: a copy
// owns its own text.
class PELIX_API Event {
  public:
    // Copies the C record and, when it has one, its extra text (up to the
    // text's terminating NUL); the C record's text pointer is not kept.
    explicit Event(const pelix_event& event);
    Event(const Event& other);
    Event& operator=(const Event& other);
    Event(Event&& other) noexcept;
    Event& operator=(Event&& other) noexcept;
    ~Event();

    // A pelix_event_type value, or whatever other value the device sent.
    int getType() const;
    // The 36 data bytes, laid out as pelix_event's data for this type.
    const std::uint8_t* getData() const;
    // The extra text, NUL-terminated, or NULL when the event has none (or an
    // empty one). Valid as long as the record lives unchanged.
    const char* getExtraMessage() const;

  private:
    pelix_event event_;  // extra_message always NULL
    std::string extraMessage_;
};

namespace internal {

inline Event from_c_event(const pelix_event& event) {
    return Event(event);
}

}  // namespace internal
}  // namespace pelix
