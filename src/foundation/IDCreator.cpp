#include "foundation/IDCreator.hpp"

#include <atomic>
#include <cstring>

#include "foundation/MD5.hpp"

// The cache keys below are built from little-endian loads.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "name keys are read as little-endian words");

namespace pelix::internal {
namespace {

// Ids of recently used names. The same few zone and animation names are
// hashed on every command, and one MD5 costs more than the rest of a
// command's way down to the stream. MD5 stays the definition: an entry only
// remembers what createIdHelper answered for exactly these bytes.
//
// Any thread. Readers take no lock: each entry is a sequence lock over
// atomic words (odd while a writer fills it; a reader that sees the count
// change, or odd, treats the entry as a miss). The words are written with
// release and read with acquire, so a reader that sees any new word also
// sees the count the writer made odd before it. A writer that finds an entry
// busy leaves it alone, so nobody ever waits. Names over kMaxName bytes are
// always hashed.
constexpr std::size_t kMaxName = 32;
constexpr std::size_t kKeyWords = kMaxName / 8;
constexpr std::size_t kEntries = 128;  // two candidate entries per name

struct Entry {
    std::atomic<std::uint32_t> sequence{0};
    // (length + 1) << 16 | id; 0 while the entry is empty.
    std::atomic<std::uint32_t> meta{0};
    std::atomic<std::uint64_t> key[kKeyWords] = {};
};

Entry cache[kEntries];

// The name's bytes, zero-padded, as little-endian words; with the length in
// `meta`, names that differ only in trailing NUL bytes stay apart. The
// words are gathered with a few loads, overlapping where the name ends, in
// registers: byte stores read back as words would stall the reads.
struct Key {
    std::uint64_t words[kKeyWords];
    std::uint32_t length;

    explicit Key(std::string_view name)
        : words{word(name, 0), word(name, 1), word(name, 2), word(name, 3)},
          length(static_cast<std::uint32_t>(name.size())) {
        static_assert(kKeyWords == 4);
    }

    // Bytes 8i to 8i + 7 of the name, byte k in bits 8k to 8k + 7, zeros
    // past its end.
    static std::uint64_t word(std::string_view name, std::size_t i) {
        const auto* p = reinterpret_cast<const unsigned char*>(name.data()) + 8 * i;
        const std::size_t n = name.size();
        if (8 * i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            return w;
        }
        if (8 * i >= n) {
            return 0;
        }
        const std::size_t left = n - 8 * i;
        if (left >= 4) {
            std::uint32_t low;
            std::uint32_t high;
            std::memcpy(&low, p, 4);
            std::memcpy(&high, p + left - 4, 4);
            return std::uint64_t{low} | std::uint64_t{high} << (8 * (left - 4));
        }
        return std::uint64_t{p[0]} | std::uint64_t{p[left / 2]} << (8 * (left / 2)) |
               std::uint64_t{p[left - 1]} << (8 * (left - 1));
    }

    std::uint64_t hash() const {
        std::uint64_t h = length ^ words[0] * 0x9E3779B97F4A7C15ULL ^
                          words[1] * 0xC2B2AE3D27D4EB4FULL ^ words[2] * 0x165667B19E3779F9ULL ^
                          words[3] * 0xD6E8FEB86659FD93ULL;
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ULL;
        return h ^ (h >> 32);
    }
};

// Inlined: it runs twice per miss of the first candidate and is a few loads.
[[gnu::always_inline]] inline bool lookup(const Entry& entry, const Key& key, std::uint16_t& id) {
    const std::uint32_t before = entry.sequence.load(std::memory_order_acquire);
    if ((before & 1) != 0) {
        return false;
    }
    const std::uint32_t meta = entry.meta.load(std::memory_order_acquire);
    static_assert(kKeyWords == 4);
    const std::uint64_t differ = (entry.key[0].load(std::memory_order_acquire) ^ key.words[0]) |
                                 (entry.key[1].load(std::memory_order_acquire) ^ key.words[1]) |
                                 (entry.key[2].load(std::memory_order_acquire) ^ key.words[2]) |
                                 (entry.key[3].load(std::memory_order_acquire) ^ key.words[3]);
    const bool same = differ == 0 && (meta >> 16) == key.length + 1;
    if (!same || entry.sequence.load(std::memory_order_relaxed) != before) {
        return false;
    }
    id = static_cast<std::uint16_t>(meta & 0xFFFF);
    return true;
}

void remember(Entry& entry, const Key& key, std::uint16_t id) {
    std::uint32_t sequence = entry.sequence.load(std::memory_order_relaxed);
    if ((sequence & 1) != 0 || !entry.sequence.compare_exchange_strong(sequence, sequence + 1,
                                                                       std::memory_order_relaxed)) {
        return;  // another writer has it
    }
    for (std::size_t i = 0; i < kKeyWords; ++i) {
        entry.key[i].store(key.words[i], std::memory_order_release);
    }
    entry.meta.store((key.length + 1) << 16 | id, std::memory_order_release);
    entry.sequence.store(sequence + 2, std::memory_order_release);
}

std::uint16_t cachedId(std::string_view name) {
    if (name.size() > kMaxName) {
        return IDCreator::createIdHelper(name);
    }
    const Key key(name);
    const std::uint64_t h = key.hash();
    Entry& first = cache[h % kEntries];
    Entry& second = cache[(h >> 32) % kEntries];
    std::uint16_t id = 0;
    if (lookup(first, key, id) || lookup(second, key, id)) {
        return id;
    }
    id = IDCreator::createIdHelper(name);
    // An empty candidate first; else the id's low bit picks the one to evict.
    const bool firstFree = first.meta.load(std::memory_order_relaxed) == 0;
    const bool secondFree = second.meta.load(std::memory_order_relaxed) == 0;
    remember(firstFree || (!secondFree && (id & 1) == 0) ? first : second, key, id);
    return id;
}

}  // namespace

std::uint16_t IDCreator::createId(std::string_view name) {
    return cachedId(name);
}

std::uint16_t IDCreator::createId(const std::string& name) {
    return cachedId(std::string_view(name));
}

std::uint16_t IDCreator::createId(const char* name) {
    return cachedId(name == nullptr ? std::string_view() : std::string_view(name));
}

std::uint16_t IDCreator::createIdHelper(std::string_view name) {
    MD5 md5;
    // Names longer than 4 GiB are hashed in pieces the context accepts.
    const char* p = name.data();
    std::size_t left = name.size();
    while (left > 0) {
        const std::uint32_t chunk =
            left > 0x40000000u ? 0x40000000u : static_cast<std::uint32_t>(left);
        md5.Update(p, chunk);
        p += chunk;
        left -= chunk;
    }
    std::uint8_t digest[16];
    md5.Finalize(digest);
    return static_cast<std::uint16_t>((digest[14] << 8) | digest[15]);
}

}  // namespace pelix::internal
