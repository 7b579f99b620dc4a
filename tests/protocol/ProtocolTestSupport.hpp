/*
 * Shared helpers for protocol tests: access to the transmission pool singleton, a copy of a
 * transmission's payload, and a fixture base whose teardown checks that every pool slot came back.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "protocol/Transmission.hpp"
#include "protocol/TransmissionPool.hpp"
#include "support/Bytes.hpp"

namespace pelix::test {

inline internal::Transmission::TransmissionPool& pool() {
    return internal::Transmission::TransmissionPool::instance();
}

using internal::Transmission::TransmissionRef;

// The payload length is the total size less the 12 header bytes; a null payload yields empty
// bytes.
inline Bytes payloadOf(const internal::Transmission::Transmission& t) {
    const std::uint8_t* p = t.getPayloadBytes();
    return p == nullptr ? Bytes{} : Bytes(p, p + (t.getTotalSize() - 12));
}

// Every test that touches the pool ends by proving all its slots are free.
class PoolCheckedTest : public ::testing::Test {
  protected:
    // TearDown runs after each test body, so a transmission reference still held fails the test
    // that kept it.
    void TearDown() override {
        EXPECT_EQ(pool().freeSlotCount(), internal::Transmission::TransmissionPool::kSlotCount)
            << "pool slots were not returned";
    }
};

}  // namespace pelix::test
