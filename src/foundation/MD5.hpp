#pragma once

#include <cstdint>

// Incremental MD5 (RFC 1321). Not shared between threads.
class MD5 {
  public:
    MD5();
    void Reset();
    void Update(const void* data, std::uint32_t length);
    // Writes the 16-byte digest; the context is not reset afterwards.
    void Finalize(std::uint8_t* digest);

  private:
    // Transforms whole 64-byte blocks; returns the pointer past the last one.
    const std::uint8_t* Process(const std::uint8_t* data, std::uint32_t length);

    std::uint32_t lo_;  // byte count, low 29 bits
    std::uint32_t hi_;  // byte count above the low 29 bits
    std::uint32_t a_, b_, c_, d_;
    std::uint8_t buffer_[64];
    std::uint32_t block_[16];
};
