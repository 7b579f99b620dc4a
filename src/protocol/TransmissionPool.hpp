#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace pelix::internal::Transmission {

// Bookkeeping of one pool buffer. `data` and `capacity` are fixed; `size`,
// `refCount` and `inUse` change under the pool's mutex, except that the
// holder of a slot may set `size` while it owns the slot.
struct TransmissionSlot {
    std::uint8_t* data = nullptr;
    std::size_t capacity = 0;
    std::size_t size = 0;
    std::uint16_t refCount = 0;
    bool inUse = false;
};

// The process-wide set of fixed transmission buffers: 32 of 512 bytes and 8 of
// 4096 bytes. Shared by every device and thread; every operation locks the
// pool's one mutex, calls nothing outside the pool under it, and may run on
// any thread. The pool is created on first use and never destroyed, so a
// reader thread still running at process exit cannot touch a dead pool.
class TransmissionPool {
  public:
    static constexpr std::size_t kSmallSlotCount = 32;
    static constexpr std::size_t kLargeSlotCount = 8;
    static constexpr std::size_t kSlotCount = kSmallSlotCount + kLargeSlotCount;
    static constexpr std::size_t kSmallSlotSize = 512;
    static constexpr std::size_t kLargeSlotSize = 4096;

    static TransmissionPool& instance();

    // A slot for n bytes with one holder and `size` n, or null (n over 4096,
    // or no slot free). Requests up to 512 bytes take the first free small
    // slot and fall back to a large one. The buffer is not cleared.
    TransmissionSlot* acquire(std::size_t n);

    // Drops one holder; true when the slot became free. Releasing a free slot
    // is refused (logged, false) rather than wrapping its count.
    bool release(TransmissionSlot* slot);

    // Adds one holder to a slot that is in use.
    void retain(TransmissionSlot* slot);

    // How many slots are free; lets tests prove that every slot came back.
    std::size_t freeSlotCount() const;

    TransmissionPool(const TransmissionPool&) = delete;
    TransmissionPool& operator=(const TransmissionPool&) = delete;

  private:
    TransmissionPool();
    ~TransmissionPool() = default;

    alignas(std::max_align_t)
        std::uint8_t storage_[kSmallSlotCount * kSmallSlotSize + kLargeSlotCount * kLargeSlotSize];
    std::array<TransmissionSlot, kSmallSlotCount> smallSlots_;
    std::array<TransmissionSlot, kLargeSlotCount> largeSlots_;
    mutable std::mutex mutex_;
};

}  // namespace pelix::internal::Transmission
