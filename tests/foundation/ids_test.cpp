#include <gtest/gtest.h>

#include <cstdio>
#include <string>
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

}  // namespace
