#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

// Lock-free single-producer, single-consumer byte ring between the arrival of
// bytes and the frame assembler. N must be a power of two; the ring holds at
// most N - 1 bytes (full when head + 1 meets tail).
template <std::size_t N>
class RxByteRing {
    static_assert(N > 1 && (N & (N - 1)) == 0, "ring size must be a power of two");
    static constexpr std::uint32_t kMask = static_cast<std::uint32_t>(N - 1);

  public:
    RxByteRing() {
        head_.store(0);
        tail_.store(0);
    }

    // Producer side. False when full; the byte is then not stored.
    bool push(std::uint8_t byte) {
        const std::uint32_t head = head_.load(std::memory_order_relaxed);
        const std::uint32_t next = (head + 1) & kMask;
        if (next == tail_.load(std::memory_order_acquire)) {
            return false;
        }
        buffer_[head] = byte;
        head_.store(next, std::memory_order_release);
        return true;
    }

    // Consumer side. False when empty.
    bool pop(std::uint8_t& byte) {
        const std::uint32_t tail = tail_.load(std::memory_order_relaxed);
        if (tail == head_.load(std::memory_order_acquire)) {
            return false;
        }
        byte = buffer_[tail];
        tail_.store((tail + 1) & kMask, std::memory_order_release);
        return true;
    }

    std::size_t available() const { return (head_.load() - tail_.load()) & kMask; }

  private:
    std::array<std::uint8_t, N> buffer_{};
    std::atomic<std::uint32_t> head_;
    std::atomic<std::uint32_t> tail_;
};
