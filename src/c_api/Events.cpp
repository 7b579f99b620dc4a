// Events for C callers: callbacks, the latest event, the stored list, the
// texts of event values and the one-line rendering of an event.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "c_api/Handles.hpp"
#include "device/BaseOrblineCore.hpp"
#include "pelix/pelix.h"

namespace pelix_c_sdk::internal {
namespace {

// The texts handed out by the two queries, per calling thread; each call
// replaces its own function's texts.
thread_local std::string tls_event_message;
// Each record's extra_message from the last pelix_GetEvents on this thread points into one of
// these strings, so those pointers stay valid until the same thread calls pelix_GetEvents again;
// calls on other threads leave them alone.
thread_local std::vector<std::string> tls_event_messages;

// The C form of an internal event, its text kept in *text.
void fill_event_view(const InternalEvent& event, pelix_event& out, std::string* text) {
    pelix::internal::fillEventData(event, out);
    const std::string_view extra = event.getExtraMessage();
    // With no string to keep the text in, or an empty text, extra_message keeps whatever
    // fillEventData put there.
    if (text != nullptr && !extra.empty()) {
        text->assign(extra.data(), extra.size());
        // The record borrows *text's buffer, so it is valid only while *text is neither changed
        // nor destroyed.
        out.extra_message = text->c_str();
    }
}

// The C form of a C++ event (made by the same mapping), its text kept in
// *text.
void fill_event_from_cpp(const pelix::Event& event, pelix_event& out, std::string* text) {
    // Zeroing first leaves extra_message null when the event has no text.
    out = pelix_event{};
    out.type = event.getType();
    // The whole raw block is copied whatever the event type, so the C record gets every byte of
    // the data as the C++ event holds it.
    std::memcpy(out.data.raw, event.getData(), sizeof out.data.raw);
    const char* extra = event.getExtraMessage();
    // An empty text counts as none, so extra_message stays null rather than pointing at "".
    if (text != nullptr && extra != nullptr && extra[0] != '\0') {
        text->assign(extra);
        out.extra_message = text->c_str();
    }
}

// One piece of pelix_snprintf_event at buffer + total: false when the line
// is done (an error in *result, or no room left, the count in total).
__attribute__((format(printf, 5, 6))) bool appendPiece(char* buffer, std::size_t size, int& total,
                                                       int* result, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    // vsnprintf writes at most size - total bytes, NUL included, and returns the length the piece
    // needed; e.g. size 16, total 10 and an 8-character piece write 5 characters and the NUL,
    // return 8, and total becomes 18.
    const int written =
        std::vsnprintf(buffer + total, size - static_cast<std::size_t>(total), format, args);
    va_end(args);
    // A negative return is vsnprintf's own failure, handed back to the caller as it is.
    if (written < 0) {
        *result = written;
        return false;
    }
    total += written;
    *result = total;
    // A total equal to size means the NUL took the last byte and the piece was cut. Stopping then
    // keeps total below size on every later call, so size - total never wraps.
    return static_cast<std::size_t>(total) < size;
}

// msg is printed within its field, so a record filled by the caller without
// a NUL is never read past it.
constexpr int kMessageField = static_cast<int>(sizeof(pelix_event{}.data.error.msg));

}  // namespace
}  // namespace pelix_c_sdk::internal

using namespace pelix_c_sdk::internal;

extern "C" {

PELIX_API pelix_error pelix_AddEventHandler(orb_base_t* handle, pelix_event_callback callback,
                                            void* user) {
    DeviceInternalBase* object = internalOf(handle);
    // Both are checked before guarded runs, so a bad argument never reaches the device object.
    if (object == nullptr || callback == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    return guarded([&] {
        object->AddEventHandler(callback, user);
        return PELIX_OK;
    });
}

PELIX_API pelix_error pelix_GetLatestEvent(orb_base_t* handle, pelix_event* out) {
    DeviceInternalBase* object = internalOf(handle);
    if (object == nullptr || out == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    return guarded([&] {
        // A disconnected device answers not-connected even when it still holds an event.
        if (!object->IsConnected()) {
            return PELIX_ERR_NOT_CONNECTED;
        }
        const std::optional<pelix::Event> latest = object->GetLatestEvent();
        if (!latest) {
            // Having no event to give is reported as a timeout.
            return PELIX_ERR_TIMEOUT;
        }
        // The text goes to this thread's own string, so out->extra_message is valid until the same
        // thread next calls pelix_GetLatestEvent.
        fill_event_from_cpp(*latest, *out, &tls_event_message);
        return PELIX_OK;
    });
}

PELIX_API pelix_error pelix_GetEvents(orb_base_t* handle, pelix_event* events, int max,
                                      int* count) {
    DeviceInternalBase* const object = internalOf(handle);
    // events must have room for max records; max of zero or less is refused.
    if (object == nullptr || events == nullptr || count == nullptr || max <= 0) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    pelix::internal::BasePelixDevice* device = deviceBaseOf(object);
    if (device == nullptr) {
        return PELIX_ERR_INVALID_ARGUMENT;
    }
    return guarded([&] {
        // The caller's max is capped by the history limit, so a large max drains no more than the
        // device keeps.
        const std::size_t limit =
            std::min(static_cast<std::size_t>(max), pelix::internal::kEventHistoryLimit);
        // The texts' storage is made before any event leaves the device, and
        // never grows while records point into it.
        tls_event_messages.clear();
        // Sizing the storage before the drain means a failed allocation throws while every event
        // is still in the device, so none are lost.
        tls_event_messages.resize(limit);
        const std::vector<InternalEvent> drained = device->DrainEvents(limit);
        // Shrinking leaves the kept strings where they are, so the pointers the loop below hands
        // out stay good.
        tls_event_messages.resize(drained.size());
        for (std::size_t i = 0; i < drained.size(); ++i) {
            fill_event_view(drained[i], events[i], &tls_event_messages[i]);
        }
        *count = static_cast<int>(drained.size());
        return PELIX_OK;
    });
}

// The texts are literals that live for the whole run; a type not listed gives "Unknown".
PELIX_API const char* pelix_EventTypeToString(int type) {
    switch (type) {
        case PELIX_EVENT_BEGIN_INITIALIZATION:
            return "BeginInitialization";
        case PELIX_EVENT_FINISH_INITIALIZATION:
            return "FinishInitialization";
        case PELIX_EVENT_ENABLED:
            return "Enabled";
        case PELIX_EVENT_DISABLED:
            return "Disabled";
        case PELIX_EVENT_CONNECTED:
            return "Connected";
        case PELIX_EVENT_DISCONNECTED:
            return "Disconnected";
        case PELIX_EVENT_ERROR:
            return "Error";
        case PELIX_EVENT_FATAL_ERROR:
            return "FatalError";
        case PELIX_EVENT_REGISTERED_ENTITY:
            return "RegisteredEntity";
        case PELIX_EVENT_CUSTOM:
            return "Custom";
        case PELIX_EVENT_PIN_INTERRUPT:
            return "PinInterrupt";
        case PELIX_EVENT_HEARTBEAT:
            return "HeartBeat";
        case PELIX_EVENT_OTA:
            return "OTA";
        case PELIX_EVENT_MODULE:
            return "Module";
        default:
            return "Unknown";
    }
}

PELIX_API const char* pelix_StatusToString(int status) {
    static const char* const kTexts[] = {"Booting", "Active", "Error", "Fatal"};
    // The value indexes the table directly, so the bound must match the table's length; a negative
    // or too-large value gives "Unknown".
    return status >= 0 && status < 4 ? kTexts[status] : "Unknown";
}

PELIX_API const char* pelix_DisabledCauseToString(int cause) {
    static const char* const kTexts[] = {"NoHeartbeat", "Manual", "EStop", "Restart"};
    return cause >= 0 && cause < 4 ? kTexts[cause] : "Unknown";
}

PELIX_API const char* pelix_ConnectionTypeToString(int type) {
    static const char* const kTexts[] = {"USB", "WebUSB", "I2C", "CAN", "UART"};
    // The bound 5 is the table's length; any other value, negatives included, gives "Unknown".
    return type >= 0 && type < 5 ? kTexts[type] : "Unknown";
}

PELIX_API const char* pelix_ErrorTypeToString(int type) {
    static const char* const kTexts[] = {
        "FileNotFound",   "InvalidFile", "EntityNotFound",      "DeviceMalfunction",
        "QueueFull",      "LedStrip",    "LedMatrix",           "InvalidAnimationSequence",
        "InvalidChannel", "DuplicateID", "InvalidConfigUpload", "ModuleError"};
    // The bound 12 is the table's length, so it must change with the table.
    return type >= 0 && type < 12 ? kTexts[type] : "Unknown";
}

PELIX_API const char* pelix_FatalErrorTypeToString(int type) {
    static const char* const kTexts[] = {"InitError", "BadConfig", "StartTask", "CreateQueue"};
    return type >= 0 && type < 4 ? kTexts[type] : "Unknown";
}

// As with snprintf, the return value is the number of characters written, or needed when the
// buffer is too short, or negative on failure. vsnprintf ends the text with a NUL whenever size is
// above zero.
PELIX_API int pelix_snprintf_event(char* buffer, size_t size, const pelix_event* event) {
    if (buffer == nullptr || size == 0 || event == nullptr) {
        return -1;
    }
    int total = 0;
    int result = 0;
    if (!appendPiece(buffer, size, total, &result, "Event: %s",
                     pelix_EventTypeToString(event->type))) {
        // A buffer too small even for the type name stops here, returning the length that piece
        // needed.
        return result;
    }
    const auto& data = event->data;
    bool room = true;
    // Only the types listed print data fields; any other type, Custom and OTA among them, prints
    // its name and, when set, the extra text.
    switch (event->type) {
        case PELIX_EVENT_DISABLED:
            room = appendPiece(buffer, size, total, &result, " cause=%s",
                               pelix_DisabledCauseToString(static_cast<int>(data.disabled.cause)));
            break;
        case PELIX_EVENT_CONNECTED:
        case PELIX_EVENT_DISCONNECTED:
            room = appendPiece(
                buffer, size, total, &result, " connType=%s",
                pelix_ConnectionTypeToString(static_cast<int>(data.connection.connType)));
            break;
        case PELIX_EVENT_ERROR:
            room = appendPiece(buffer, size, total, &result, " errorType=%s msg=%.*s",
                               pelix_ErrorTypeToString(static_cast<int>(data.error.errorType)),
                               kMessageField, data.error.msg);
            break;
        case PELIX_EVENT_FATAL_ERROR:
            room = appendPiece(buffer, size, total, &result, " fatalType=%s msg=%.*s",
                               pelix_FatalErrorTypeToString(static_cast<int>(data.fatal.fatalType)),
                               kMessageField, data.fatal.msg);
            break;
        case PELIX_EVENT_REGISTERED_ENTITY:
            room = appendPiece(buffer, size, total, &result, " id=%d",
                               static_cast<int>(static_cast<std::int32_t>(data.registered.id)));
            break;
        case PELIX_EVENT_PIN_INTERRUPT:
            room = appendPiece(buffer, size, total, &result, " pin=%d",
                               static_cast<int>(data.pinInterrupt.pin));
            break;
        case PELIX_EVENT_HEARTBEAT:
            // status is printed as its name; the three flags are printed as numbers.
            room = appendPiece(buffer, size, total, &result, " status=%s enabled=%d usb=%d can=%d",
                               pelix_StatusToString(data.heartbeat.status),
                               static_cast<int>(data.heartbeat.enabled),
                               static_cast<int>(data.heartbeat.usb),
                               static_cast<int>(data.heartbeat.can));
            break;
        default:
            break;  // the type carries nothing to print
    }
    if (!room) {
        // After a cut piece, result counts the text up to the end of that piece only. The extra
        // text is not added, so the value can be less than the full line would need.
        return result;
    }
    if (event->extra_message != nullptr) {
        // The extra text is printed whole with %s, so it must end in a NUL. result is returned
        // whether or not this piece fit.
        appendPiece(buffer, size, total, &result, " extra=\"%s\"", event->extra_message);
        return result;
    }
    // Without an extra text, total is the length of the line just written.
    return total;
}

}  // extern "C"
