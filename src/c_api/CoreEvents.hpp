#pragma once

// The conversion of the device core's events into the C event record, and the
// C++ record made from it.

#include "device/Event.hpp"
#include "pelix/event.hpp"
#include "pelix/pelix_types.h"

namespace pelix::internal {

// The C form of an internal event: zeroed, its type and its type's data
// copied; extra_message stays null.
void fillEventData(const Eventing::Event& event, pelix_event& out);
// The event's text as a NUL-terminated block of the C allocator; null when
// the event has none or memory runs out.
char* allocExtraText(const Eventing::Event& event);
// The C++ form of an internal event, its extra text included.
pelix::Event toPublicEvent(const Eventing::Event& event);

}  // namespace pelix::internal
