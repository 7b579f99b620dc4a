/*
 * Checks the transmission pool and the Transmission objects built on its slots. PoolTest hands out
 * slots through hold(), which records each one in held so that TearDown can return them before the
 * base class's TearDown runs. The tests cover the pool's two slot sizes and its fallback, its
 * reference counting and refusal of double releases, and its use from several threads. They then
 * cover Transmission's build, parsing and accessors, whose 12-byte header plus payload must fit in
 * one slot. Logged warnings and errors are checked through the LogCapture member.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "ProtocolTestSupport.hpp"
#include "protocol/Transmission.hpp"
#include "protocol/TransmissionPool.hpp"
#include "support/LogCapture.hpp"

using pelix::internal::Transmission::kHeaderSize;
using pelix::internal::Transmission::Transmission;
using pelix::internal::Transmission::TransmissionHeader;
using pelix::internal::Transmission::TransmissionPool;
using pelix::internal::Transmission::TransmissionSlot;
using pelix::internal::Transmission::TransmissionType;
using pelix::test::Bytes;
using pelix::test::LogCapture;
using pelix::test::pool;
using pelix::test::TransmissionRef;

namespace {

class PoolTest : public pelix::test::PoolCheckedTest {
  protected:
    // Acquires n slots of `size` bytes and keeps them until the test ends.
    std::vector<TransmissionSlot*> hold(std::size_t n, std::size_t size) {
        std::vector<TransmissionSlot*> slots;
        for (std::size_t i = 0; i < n; ++i) {
            // A null slot is still pushed and recorded, so the EXPECT below flags it, and TearDown
            // later hands nullptr to release, which returns false.
            slots.push_back(pool().acquire(size));
            EXPECT_NE(slots.back(), nullptr);
            held.push_back(slots.back());
        }
        return slots;
    }

    // The slots go back first, so the base class's TearDown sees a pool that no longer holds this
    // fixture's slots.
    void TearDown() override {
        for (auto* slot : held) {
            pool().release(slot);
        }
        PoolCheckedTest::TearDown();
    }

    std::vector<TransmissionSlot*> held;
    LogCapture log;
};

TEST_F(PoolTest, RequestSizeChoosesTheSlotKind) {
    // Each pair is a request size and the capacity it must get. Up to 512 bytes, 0 included, takes
    // a small slot, 513 to 4096 takes a large one, and 4097 fits neither. The slot's size records
    // the request, not the capacity.
    const std::vector<std::pair<std::size_t, std::size_t>> cases = {
        {0, 512}, {512, 512}, {513, 4096}, {4096, 4096}};
    for (const auto& [n, capacity] : cases) {
        TransmissionSlot* slot = pool().acquire(n);
        ASSERT_NE(slot, nullptr) << n;
        EXPECT_EQ(slot->capacity, capacity) << n;
        EXPECT_EQ(slot->size, n);
        EXPECT_EQ(slot->refCount, 1);
        EXPECT_TRUE(pool().release(slot));
    }
    EXPECT_EQ(pool().acquire(4097), nullptr);
    EXPECT_TRUE(
        log.contains("WARNING - TransmissionPool: TransmissionPool: request too large: 4097"));
}

TEST_F(PoolTest, SmallRequestsFallBackToLargeSlotsUntilExhausted) {
    // With 32 small slots held, further 10-byte requests are served from the 8 large ones. After
    // that the pool is empty, and acquire returns null and logs exhaustion.
    const auto small = hold(32, 10);
    for (auto* slot : small) {
        EXPECT_EQ(slot->capacity, 512u);
    }
    const auto large = hold(8, 10);
    for (auto* slot : large) {
        EXPECT_EQ(slot->capacity, 4096u);
    }
    EXPECT_EQ(pool().freeSlotCount(), 0u);
    EXPECT_EQ(pool().acquire(10), nullptr);
    EXPECT_TRUE(log.contains("WARNING - TransmissionPool: TransmissionPool exhausted"));

    // The lowest free index is handed out first.
    EXPECT_TRUE(pool().release(small[3]));
    EXPECT_EQ(pool().acquire(100), small[3]);
}

TEST_F(PoolTest, ReleaseCountsHoldersAndRefusesFreeSlots) {
    TransmissionSlot* slot = pool().acquire(20);
    // retain raises the count to 2, so the first release only drops it to 1 and returns false; the
    // second frees the slot and returns true.
    pool().retain(slot);
    EXPECT_FALSE(pool().release(slot));
    EXPECT_TRUE(pool().release(slot));
    EXPECT_FALSE(slot->inUse);

    // A second release of a freed slot is refused and logged, and retain on a free slot leaves its
    // count at 0 rather than reviving it.
    EXPECT_FALSE(pool().release(slot));
    EXPECT_EQ(slot->refCount, 0);
    EXPECT_TRUE(log.contains("ERROR - TransmissionPool: Releasing a slot that is not in use"));
    pool().retain(slot);
    EXPECT_EQ(slot->refCount, 0);
    EXPECT_FALSE(pool().release(nullptr));
}

TEST_F(PoolTest, ReferencesKeepTheSlotUntilTheLastUnref) {
    // build with a null payload takes one slot. The ref and unref pair leaves the count at 1, and
    // only the final unref gives the slot back.
    Transmission* t = Transmission::build(TransmissionType::Event, nullptr, 3, 1);
    ASSERT_NE(t, nullptr);
    t->ref();
    t->unref();
    EXPECT_EQ(pool().freeSlotCount(), TransmissionPool::kSlotCount - 1);
    t->unref();
    EXPECT_EQ(pool().freeSlotCount(), TransmissionPool::kSlotCount);
}

TEST_F(PoolTest, ConcurrentHoldersNeverShareASlot) {
    // Each thread stamps its payload and checks it is still its own before
    // letting go; two holders of one slot would overwrite each other.
    std::atomic<int> clashes{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) {
        threads.emplace_back([k, &clashes] {
            const auto stamp = static_cast<std::uint8_t>(k + 1);
            for (int i = 0; i < 2000; ++i) {
                // Lengths cycle through 1 to 4000, so the threads mix small and large slots. With
                // the 12-byte header every length still fits a 4096-byte slot.
                const std::size_t len = 1 + static_cast<std::size_t>(i * 37 + k * 101) % 4000;
                Transmission* t = Transmission::build(TransmissionType::Command, nullptr, len, 1);
                if (t == nullptr) {
                    continue;  // all slots held by the others at this moment
                }
                std::memset(t->getPayloadBytesMutable(), stamp, len);
                std::this_thread::yield();
                const std::uint8_t* p = t->getPayloadBytes();
                // Every byte must still hold this thread's stamp. Any other count means another
                // holder wrote into the same slot during the yield.
                if (std::count(p, p + len, stamp) != static_cast<std::ptrdiff_t>(len)) {
                    ++clashes;
                }
                t->unref();
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(clashes.load(), 0);
}

TEST_F(PoolTest, BuildWritesAFreshHeaderOverAReusedSlot) {
    // Dirty the slot that build will reuse.
    TransmissionSlot* dirty = pool().acquire(100);
    std::memset(dirty->data, 0xAA, dirty->capacity);
    pool().release(dirty);

    const Bytes command = {1, 2, 3, 4, 5, 6, 7};
    TransmissionRef t(Transmission::build(TransmissionType::Command, command.data(), 7, 1));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->getTotalSize(), 19u);
    // Byte 0 is the Command type 3, bytes 1 to 4 hold the length 7 little-endian, and byte 5 holds
    // the packet count 1. A zero, the version 4 and three zeros follow before the payload, and
    // none of the 0xAA filler may survive.
    const Bytes expected = {3, 7, 0, 0, 0, 1, 0, 0, 4, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(Bytes(t->getBuffer(), t->getBuffer() + 19), expected);

    TransmissionRef zeros(Transmission::build(TransmissionType::File, nullptr, 5, 2));
    ASSERT_NE(zeros, nullptr);
    // With a null payload, build fills the payload with zeros.
    EXPECT_EQ(pelix::test::payloadOf(*zeros), Bytes(5, 0));
    EXPECT_EQ(zeros->getHeader()->packetCount, 2);
}

TEST_F(PoolTest, BuildRefusesPayloadsOverTheLimit) {
    // 4084 payload bytes plus the 12-byte header make exactly 4096, the largest slot. One byte
    // more needs 4097, which the pool refuses, and build reports that as its own error.
    TransmissionRef largest(Transmission::build(TransmissionType::File, nullptr, 4084, 1));
    ASSERT_NE(largest, nullptr);
    EXPECT_EQ(largest->getTotalSize(), 4096u);

    EXPECT_EQ(Transmission::build(TransmissionType::File, nullptr, 4085, 1), nullptr);
    EXPECT_TRUE(
        log.contains("WARNING - TransmissionPool: TransmissionPool: request too large: 4097"));
    EXPECT_TRUE(log.contains("ERROR - Transmission: build: pool acquire failed for 4097 bytes"));
    // No wrap-around into a small request.
    EXPECT_EQ(Transmission::build(TransmissionType::File, nullptr,
                                  std::numeric_limits<std::size_t>::max() - 5, 1),
              nullptr);
    EXPECT_TRUE(log.contains(
        "WARNING - TransmissionPool: TransmissionPool: request too large: 4294967295"));
}

TEST_F(PoolTest, CreateFromBufferChecksTheHeader) {
    // A 12-byte header declaring length 3, followed by three payload bytes. The 0x80 at offset 7
    // marks it compressed, and the 7 at offset 8 is not kept as the version.
    Bytes buf = {2, 3, 0, 0, 0, 1, 0, 0x80, 7, 9, 9, 9, 0xA, 0xB, 0xC};
    TransmissionRef t(Transmission::createFromBuffer(buf.data(), buf.size()));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getHeader()->version, 4);  // always our protocol version
    EXPECT_TRUE(t->getHeader()->compressed());
    EXPECT_EQ(pelix::test::payloadOf(*t), Bytes({0xA, 0xB, 0xC}));

    struct Case {
        const char* name;
        Bytes bytes;
    };
    const std::vector<Case> refused = {
        {"11 bytes", Bytes(11, 0)},
        {"dataLength too large", {1, 4, 0, 0, 0, 1, 0, 0, 4, 0, 0, 0, 1, 2, 3}},
        {"dataLength too small", {1, 2, 0, 0, 0, 1, 0, 0, 4, 0, 0, 0, 1, 2, 3}},
    };
    // Eleven bytes are shorter than a header. A declared length of 4 or of 2 against three payload
    // bytes is refused too, so the length has to match the bytes given.
    for (const auto& c : refused) {
        log.clear();
        EXPECT_EQ(Transmission::createFromBuffer(c.bytes.data(), c.bytes.size()), nullptr)
            << c.name;
        EXPECT_TRUE(log.contains("ERROR - Transmission: createFromBuffer: invalid input"))
            << c.name;
    }
    // An empty vector is refused, while twelve zero bytes form a header with length 0 and are
    // accepted.
    EXPECT_EQ(Transmission::create(Bytes{}), nullptr);
    TransmissionRef fromVector(Transmission::create(Bytes(12, 0)));
    EXPECT_NE(fromVector, nullptr);
}

// A 22-byte fixed record, packed so its size is exactly its bytes, for the typed accessors below.
struct __attribute__((packed)) Record22 {
    std::uint8_t bytes[22];
};
static_assert(sizeof(Record22) == 22);

TEST_F(PoolTest, TypedAccessorsNeedTheWholeRecord) {
    struct Case {
        std::size_t dataLength;
        bool record;
        std::size_t variable;
    };
    // Payload bytes run 1, 2, 3 and so on. 21 bytes are too few for a Record22, and 22 give the
    // record with no variable data. 23 leave one byte after the record; it holds 23 and sits at
    // payload offset 22.
    for (const Case c : {Case{21, false, 0}, Case{22, true, 0}, Case{23, true, 1}}) {
        Bytes payload(c.dataLength);
        for (std::size_t i = 0; i < payload.size(); ++i) {
            payload[i] = static_cast<std::uint8_t>(i + 1);
        }
        TransmissionRef t(
            Transmission::build(TransmissionType::Event, payload.data(), payload.size(), 1));
        ASSERT_NE(t, nullptr);
        const auto record = t->getPayload<Record22>();
        EXPECT_EQ(record.has_value(), c.record) << c.dataLength;
        if (record) {
            EXPECT_EQ(record->bytes[21], 22);
        }
        EXPECT_EQ(t->getVariableDataSize<Record22>(), c.variable);
        if (c.variable > 0) {
            ASSERT_EQ(t->getVariableData<Record22>(), t->getPayloadBytes() + 22);
            EXPECT_EQ(*t->getVariableData<Record22>(), 23);
        } else {
            EXPECT_EQ(t->getVariableData<Record22>(), nullptr);
        }
    }
}

TEST_F(PoolTest, AccessorsNeverReadPastTheHeldBytes) {
    // A slot holding only a header that claims a 10-byte payload.
    TransmissionSlot* slot = pool().acquire(kHeaderSize);
    TransmissionHeader header{};
    header.dataLength = 10;
    header.writeTo(slot->data);
    TransmissionRef t(Transmission::adoptSlot(slot));
    // The total counts the header and the payload bytes actually held, here none, not the 10 bytes
    // the header declares. So no one-byte variable records are reported either.
    EXPECT_EQ(t->getTotalSize(), 12u);
    EXPECT_EQ(t->getVariableDataSize<std::uint8_t>(), 0u);

    const Bytes part = {1, 2, 3, 4};
    t->appendPayload(part.data(), part.size());
    EXPECT_EQ(pelix::test::payloadOf(*t), part);

    const Bytes tooMuch(7, 9);
    // 4 bytes held plus 7 would pass the declared 10, so the whole append is dropped and logged,
    // and the payload stays as it was.
    t->appendPayload(tooMuch.data(), tooMuch.size());
    EXPECT_TRUE(log.contains("appendPayload overflow (curr=4, add=7, decl=10)"));
    EXPECT_EQ(pelix::test::payloadOf(*t), part);

    const Bytes rest(6, 5);
    // The 6 bytes fill the payload exactly to the declared 10, giving 12 + 10 = 22.
    t->appendPayload(rest.data(), rest.size());
    EXPECT_EQ(t->getTotalSize(), 22u);

    EXPECT_EQ(Transmission::adoptSlot(nullptr), nullptr);
}

}  // namespace
