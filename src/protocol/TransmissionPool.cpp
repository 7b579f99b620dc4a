/*
 * Manages the fixed pool of transmission buffers. The constructor cuts one byte array into 32
 * small and 8 large slots. acquire hands out a free slot with one holder, retain and release move
 * the holder count, and a slot is free again once release drops the count to zero. All slot
 * bookkeeping changes under mutex_, and logging happens only after the lock is dropped.
 */
#include "protocol/TransmissionPool.hpp"

#include <new>

#include "foundation/Logger.hpp"

namespace pelix::internal::Transmission {
namespace {

constexpr const char* kTag = "TransmissionPool";

ConsoleLogger& log() {
    return ConsoleLogger::getInstance();
}

}  // namespace

TransmissionPool& TransmissionPool::instance() {
    // Built in static storage and never destroyed: no heap, and no teardown
    // race with threads that outlive main.
    alignas(TransmissionPool) static unsigned char storage[sizeof(TransmissionPool)];
    static TransmissionPool* const pool = new (storage) TransmissionPool();
    return *pool;
}

// Lays the slots back to back: small slots cover bytes 0 to 16383 of storage_, and large ones run
// from 16384 to 49151, the array's full size.
TransmissionPool::TransmissionPool() {
    std::uint8_t* next = storage_;
    for (auto& slot : smallSlots_) {
        slot.data = next;
        slot.capacity = kSmallSlotSize;
        next += kSmallSlotSize;
    }
    for (auto& slot : largeSlots_) {
        slot.data = next;
        slot.capacity = kLargeSlotSize;
        next += kLargeSlotSize;
    }
}

TransmissionSlot* TransmissionPool::acquire(std::size_t n) {
    // Checked before locking; n is logged saturated so that it fits %u.
    if (n > kLargeSlotSize) {
        log().logWarning(kTag, "TransmissionPool: request too large: %u",
                         n > UINT32_MAX ? UINT32_MAX : static_cast<unsigned>(n));
        return nullptr;
    }
    TransmissionSlot* taken = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A request of 600 skips the small slots. One of 512 or less takes the first free small
        // slot and falls back to a large one only when all 32 small slots are in use.
        if (n <= kSmallSlotSize) {
            for (auto& slot : smallSlots_) {
                if (!slot.inUse) {
                    taken = &slot;
                    break;
                }
            }
        }
        if (taken == nullptr) {
            for (auto& slot : largeSlots_) {
                if (!slot.inUse) {
                    taken = &slot;
                    break;
                }
            }
        }
        // size is set to the request, not the capacity; the bytes keep whatever the previous
        // holder left.
        if (taken != nullptr) {
            taken->inUse = true;
            taken->refCount = 1;
            taken->size = n;
        }
    }
    // The warning is issued after the lock is released, so no logger call runs under mutex_.
    if (taken == nullptr) {
        log().logWarning(kTag, "TransmissionPool exhausted");
    }
    return taken;
}

bool TransmissionPool::release(TransmissionSlot* slot) {
    if (slot == nullptr) {
        return false;
    }
    unsigned before = 0;
    bool freed = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // before is kept for the log and to tell a free slot (count 0) apart, so the count is
        // never decremented below zero.
        before = slot->refCount;
        if (before > 0) {
            freed = --slot->refCount == 0;
            // Only the release that takes the count to zero frees the slot and clears size, which
            // lets acquire hand it out again.
            if (freed) {
                slot->inUse = false;
                slot->size = 0;
            }
        }
    }
    if (before == 0) {
        log().logError(kTag, "Releasing a slot that is not in use");
        return false;
    }
    log().logVerbose(kTag, "Releasing slot, current refCount=%u", before);
    return freed;
}

void TransmissionPool::retain(TransmissionSlot* slot) {
    if (slot == nullptr) {
        return;
    }
    bool refused = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A free slot cannot be revived this way, and a count already at 65535 is not incremented
        // because the uint16_t would wrap to 0.
        if (!slot->inUse || slot->refCount == UINT16_MAX) {
            refused = true;
        } else {
            ++slot->refCount;
        }
    }
    if (refused) {
        log().logError(kTag, "Cannot retain a slot that is free or fully held");
    }
}

// Counting under the lock gives a consistent snapshot across both slot arrays.
std::size_t TransmissionPool::freeSlotCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const auto& slot : smallSlots_) {
        n += slot.inUse ? 0 : 1;
    }
    for (const auto& slot : largeSlots_) {
        n += slot.inUse ? 0 : 1;
    }
    return n;
}

}  // namespace pelix::internal::Transmission
