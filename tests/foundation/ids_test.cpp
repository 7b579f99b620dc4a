#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/IDCreator.hpp"
#include "foundation/MD5.hpp"

using pelix::internal::IDCreator;

namespace {

std::string hex(const std::uint8_t* d) {
    std::string out;
    char b[3];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(b, sizeof b, "%02x", d[i]);
        out += b;
    }
    return out;
}

std::string md5Chunked(const std::string& text, std::size_t chunk) {
    MD5 md5;
    for (std::size_t i = 0; i < text.size(); i += chunk) {
        const std::size_t n = std::min(chunk, text.size() - i);
        md5.Update(text.data() + i, static_cast<std::uint32_t>(n));
    }
    std::uint8_t digest[16];
    md5.Finalize(digest);
    return hex(digest);
}

TEST(MD5, Rfc1321Suite) {
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, digest] : vectors) {
        EXPECT_EQ(md5Chunked(text, text.size() + 1), digest) << '"' << text << '"';
    }
}

TEST(MD5, PaddingBoundariesAgreeAcrossChunkings) {
    // Digests of 'a' * n, which straddle the point where the length field no
    // longer fits in the last block.
    const std::vector<std::pair<std::size_t, std::string>> lengths = {
        {55, "ef1772b6dff9a122358552954ad0df65"}, {56, "3b0c8ac703f828b04c6c197006d17218"},
        {63, "b06521f39153d618550606be297466d5"}, {64, "014842d480b571495a4a0363793f7367"},
        {65, "c743a45e0d2e6a95cb859adae0248435"}, {1000, "cabe45dcc9ae5b66ba86600cca6b8ba8"},
    };
    for (const auto& [n, digest] : lengths) {
        const std::string text(n, 'a');
        for (std::size_t chunk :
             {std::size_t{1}, std::size_t{7}, std::size_t{63}, std::size_t{64}, n}) {
            EXPECT_EQ(md5Chunked(text, chunk), digest) << "n=" << n << " chunk=" << chunk;
        }
    }
}

TEST(IDCreator, NameIds) {
    const std::vector<std::pair<std::string, std::uint16_t>> ids = {
        {"", 0x427E}, {"abc", 0x7F72}, {"zone1", 0x244F}, {"Zone1", 0x6D48}, {"main", 0xCD61},
    };
    for (const auto& [name, id] : ids) {
        EXPECT_EQ(IDCreator::createId(name), id) << name;
        EXPECT_EQ(IDCreator::createId(std::string_view(name)), id) << name;
    }
    EXPECT_EQ(IDCreator::createId("zone1"), 0x244F);
}

// Far more names than the id cache holds, with the lengths around its key
// size, embedded and trailing NUL bytes and shared prefixes: every answer,
// first or repeated, is the MD5-defined id of exactly those bytes.
std::vector<std::string> manyNames() {
    std::vector<std::string> names;
    std::mt19937 rng(5);
    for (std::size_t length = 0; length <= 40; ++length) {
        for (int k = 0; k < 12; ++k) {
            std::string name(length, 'z');
            for (auto& c : name) {
                c = static_cast<char>(rng() % 4 == 0 ? rng() % 256 : 'a' + rng() % 3);
            }
            names.push_back(name);
        }
    }
    // Names that differ only in trailing NUL bytes, or only after a long
    // common prefix, agree in most of their bytes.
    for (const std::string& base : {std::string(), std::string("zone1"), std::string(31, 'q')}) {
        for (std::size_t zeros = 0; zeros <= 24; ++zeros) {
            names.push_back(base + std::string(zeros, '\0'));
        }
        names.push_back(std::string(1, '\0') + base);
    }
    for (std::size_t length = 30; length <= 40; ++length) {
        for (const char last : {'a', 'b', '\0'}) {
            names.push_back(std::string(length - 1, 'p') + last);
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

TEST(IDCreator, RepeatedNamesKeepTheirMd5Id) {
    const std::vector<std::string> names = manyNames();
    std::vector<std::uint16_t> md5;
    for (const auto& name : names) {
        md5.push_back(IDCreator::createIdHelper(name));
    }
    std::mt19937 rng(6);
    std::vector<std::size_t> order(names.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    for (int pass = 0; pass < 4; ++pass) {
        std::shuffle(order.begin(), order.end(), rng);
        for (const std::size_t i : order) {
            ASSERT_EQ(IDCreator::createId(names[i]), md5[i]) << "pass " << pass << " name #" << i;
            // A few hot names between the others, as commands use them.
            ASSERT_EQ(IDCreator::createId("zone1"), 0x244F);
            ASSERT_EQ(IDCreator::createId(std::string_view("main")), 0xCD61);
        }
    }
}

TEST(IDCreator, ConcurrentCallersGetConsistentIds) {
    const std::vector<std::string> names = manyNames();
    std::vector<std::uint16_t> md5;
    for (const auto& name : names) {
        md5.push_back(IDCreator::createIdHelper(name));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(t);
            // Half the threads stay on a few names, half roam over all of
            // them, so entries are read while others replace them.
            const std::size_t span = t % 2 == 0 ? 8 : names.size();
            for (int k = 0; k < 20000; ++k) {
                const std::size_t i = rng() % span;
                if (IDCreator::createId(names[i]) != md5[i]) {
                    wrong.fetch_add(1);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
