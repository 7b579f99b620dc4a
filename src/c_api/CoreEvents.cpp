// The device core's events in their C form, and the core's event queries
// that hand them out.

#include "c_api/CoreEvents.hpp"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/BaseOrblineCore.hpp"

namespace pelix::internal {
namespace {

// The Error / FatalError message (at most 17 bytes) and its NUL; the field
// is 32 bytes, already zeroed.
template <std::size_t N>
void copyMessage(const Eventing::EventHeader& header, char (&field)[N]) {
    // The compile-time check keeps at least one byte beyond kEventMessageSize, so a message no
    // longer than that size still leaves room for the NUL written after it.
    static_assert(N > Eventing::kEventMessageSize);
    const std::string_view message = header.message();
    std::memcpy(field, message.data(), message.size());
    field[message.size()] = '\0';
}

}  // namespace

void fillEventData(const Eventing::Event& event, pelix_event& out) {
    // Zeroing first means every union member and byte a case does not write reads as zero. A
    // Connected event, for example, leaves both msg fields and raw all zeros.
    out = pelix_event{};
    const Eventing::EventHeader& header = event.header;
    out.type = static_cast<std::int32_t>(header.type);
    // Most types carry a single payload byte at offset 4 of the header. The heartbeat also reads
    // offsets 5 to 7 and its status accessor. Custom events copy the whole kEventDataSize bytes
    // unchanged.
    switch (header.type) {
        case PELIX_EVENT_DISABLED:
            out.data.disabled.cause = header.byteAt(4);
            break;
        case PELIX_EVENT_CONNECTED:
        case PELIX_EVENT_DISCONNECTED:
            out.data.connection.connType = header.byteAt(4);
            break;
        case PELIX_EVENT_ERROR:
            out.data.error.errorType = header.byteAt(4);
            copyMessage(header, out.data.error.msg);
            break;
        case PELIX_EVENT_FATAL_ERROR:
            out.data.fatal.fatalType = header.byteAt(4);
            copyMessage(header, out.data.fatal.msg);
            break;
        case PELIX_EVENT_REGISTERED_ENTITY:
            out.data.registered.id = header.entityId();
            break;
        case PELIX_EVENT_CUSTOM:
            std::memcpy(out.data.raw, header.data, Eventing::kEventDataSize);
            break;
        case PELIX_EVENT_PIN_INTERRUPT:
            out.data.pinInterrupt.pin = header.byteAt(4);
            break;
        case PELIX_EVENT_HEARTBEAT:
            out.data.heartbeat.status = header.heartbeatStatus();
            out.data.heartbeat.enabled = header.byteAt(5);
            out.data.heartbeat.usb = header.byteAt(6);
            out.data.heartbeat.can = header.byteAt(7);
            break;
        // An unknown type still gets its numeric type copied; its data stays zero.
        default:
            break;  // no data the library reads
    }
}

// The caller owns the block and must release it with free. An empty text gives null rather than a
// one-byte empty string, so a null result cannot tell "no text" from "allocation failed".
char* allocExtraText(const Eventing::Event& event) {
    const std::string_view text = event.getExtraMessage();
    if (text.empty()) {
        return nullptr;
    }
    auto* block = static_cast<char*>(std::malloc(text.size() + 1));
    if (block != nullptr) {
        std::memcpy(block, text.data(), text.size());
        block[text.size()] = '\0';
    }
    return block;
}

pelix::Event toPublicEvent(const Eventing::Event& event) {
    pelix_event cEvent;
    fillEventData(event, cEvent);
    // The record copies the text up to its NUL, as from the C form.
    const std::string text(event.getExtraMessage());
    cEvent.extra_message = text.empty() ? nullptr : text.c_str();
    return pelix::Event(cEvent);
}

std::optional<pelix::Event> BaseOrblineCore::GetLatestEvent() const {
    const std::optional<Eventing::Event> latest = BasePelixDevice::GetLatestEvent();
    if (!latest) {
        return std::nullopt;
    }
    return toPublicEvent(*latest);
}

// With no latest event the result is PELIX_ERR_TIMEOUT and out is left untouched. On success,
// out.extra_message is a malloc block the caller frees.
int BaseOrblineCore::GetLatestEvent(pelix_event& out) const {
    const std::optional<Eventing::Event> latest = BasePelixDevice::GetLatestEvent();
    if (!latest) {
        return PELIX_ERR_TIMEOUT;
    }
    fillEventData(*latest, out);
    out.extra_message = allocExtraText(*latest);
    return PELIX_OK;
}

std::vector<pelix::Event> BaseOrblineCore::GetEvents() {
    // DrainEvents empties the queue, so a second call right after returns an empty vector.
    const std::vector<Eventing::Event> drained = DrainEvents();
    std::vector<pelix::Event> events;
    events.reserve(drained.size());
    for (const Eventing::Event& event : drained) {
        events.push_back(toPublicEvent(event));
    }
    return events;
}

void BaseOrblineCore::PollEvents() {
    // The queue is emptied and the converted events are thrown away.
    GetEvents();
}

}  // namespace pelix::internal
