/*
 * Keeps event text alive across copies. ExtraMessagePayload puts the object and the text bytes in
 * one malloc block and frees it on the last unref. The internal Event holds one reference per
 * copy, and every path that drops one goes through release. The public pelix::Event instead copies
 * the C event, keeps its own copy of the extra message, and clears the raw pointer in its copy of
 * the struct.
 */
#include "device/Event.hpp"

#include <cstdlib>
#include <new>
#include <utility>

#include "pelix/event.hpp"

namespace pelix::internal::Eventing {

ExtraMessagePayload* ExtraMessagePayload::create(const char* text, std::uint16_t length) {
    if (text == nullptr || length == 0) {
        return nullptr;
    }
    // One block holds the object followed by length text bytes, which getText finds at this + 1.
    void* block = std::malloc(sizeof(ExtraMessagePayload) + length);
    if (block == nullptr) {
        return nullptr;
    }
    // Constructed in place so the RefCounted base is initialised; unref undoes this with an
    // explicit destructor call before free.
    auto* payload = new (block) ExtraMessagePayload();
    payload->length = length;
    std::memcpy(static_cast<std::uint8_t*>(block) + sizeof(ExtraMessagePayload), text, length);
    return payload;
}

void ExtraMessagePayload::unref() const {
    if (decrementRefCount()) {
        this->~ExtraMessagePayload();
        std::free(const_cast<void*>(static_cast<const void*>(this)));
    }
}

Event::Event() = default;

// Each copy takes its own reference on the shared text.
Event::Event(const Event& other) : header(other.header), extraMessage(other.extraMessage) {
    if (extraMessage != nullptr) {
        extraMessage->ref();
    }
}

// The source is left without text, so its destructor releases nothing and the count stays
// unchanged.
Event::Event(Event&& other) noexcept
    : header(other.header), extraMessage(std::exchange(other.extraMessage, nullptr)) {}

Event& Event::operator=(const Event& other) {
    // Take the new reference first: safe for self-assignment and for two
    // events sharing one text.
    const ExtraMessagePayload* shared = other.extraMessage;
    if (shared != nullptr) {
        shared->ref();
    }
    const EventHeader copied = other.header;
    release();
    header = copied;
    extraMessage = shared;
    return *this;
}

Event& Event::operator=(Event&& other) noexcept {
    // Self-move changes nothing. Otherwise the old text is released and the source's reference is
    // taken over as is.
    if (this != &other) {
        release();
        header = other.header;
        extraMessage = std::exchange(other.extraMessage, nullptr);
    }
    return *this;
}

Event::~Event() {
    release();
}

const char* Event::getExtraMessageStr() const {
    return extraMessage != nullptr ? extraMessage->getText() : nullptr;
}

std::uint16_t Event::getExtraMessageLength() const {
    return extraMessage != nullptr ? extraMessage->getLength() : 0;
}

void Event::setExtraMessage(const char* text, std::uint16_t length) {
    // Made before the old text goes: text may point into it.
    const ExtraMessagePayload* replacement = ExtraMessagePayload::create(text, length);
    release();
    extraMessage = replacement;
}

// exchange clears the member before unref, so the event never keeps a pointer to a freed block.
void Event::release() {
    if (extraMessage != nullptr) {
        std::exchange(extraMessage, nullptr)->unref();
    }
}

}  // namespace pelix::internal::Eventing

namespace pelix {

// Nothing in event_ keeps pointing at the caller's text; the text lives on in extraMessage_.
Event::Event(const pelix_event& event) : event_(event) {
    event_.extra_message = nullptr;
    if (event.extra_message != nullptr) {
        extraMessage_ = event.extra_message;
    }
}

Event::Event(const Event& other) : event_(other.event_), extraMessage_(other.extraMessage_) {}

Event& Event::operator=(const Event& other) {
    if (this != &other) {
        event_ = other.event_;
        extraMessage_ = other.extraMessage_;
    }
    return *this;
}

Event::Event(Event&& other) noexcept
    : event_(other.event_), extraMessage_(std::move(other.extraMessage_)) {
    event_.extra_message = nullptr;
    other.event_.extra_message = nullptr;
}

Event& Event::operator=(Event&& other) noexcept {
    if (this != &other) {
        event_ = other.event_;
        event_.extra_message = nullptr;
        extraMessage_ = std::move(other.extraMessage_);
    }
    return *this;
}

Event::~Event() = default;

int Event::getType() const {
    return event_.type;
}

const std::uint8_t* Event::getData() const {
    return event_.data.raw;
}

// An empty text, including one given as an empty C string, reads back as null.
const char* Event::getExtraMessage() const {
    return extraMessage_.empty() ? nullptr : extraMessage_.c_str();
}

}  // namespace pelix
