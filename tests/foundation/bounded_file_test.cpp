#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "foundation/BoundedFile.hpp"

namespace {

using pelix::internal::util::readBoundedRegularFile;

// The content comes back byte for byte (zero bytes included) up to the bound,
// an empty file is an empty text, and one byte over the bound is nothing.
TEST(BoundedFile, ReadsRegularFilesUpToTheBound) {
    const std::string path =
        ::testing::TempDir() + "bounded_file_test." + std::to_string(::getpid()) + ".bin";
    struct Case {
        const char* name;
        std::string content;
        std::size_t bound;
        bool read;
    };
    const std::vector<Case> cases = {
        {"empty", "", 10, true},
        {"bytes of every kind", std::string("a\0\xff\r\n", 5), 10, true},
        {"exactly the bound", std::string(10, 'x'), 10, true},
        {"one over the bound", std::string(11, 'x'), 10, false},
        {"bound zero, empty file", "", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
        const std::optional<std::string> text = readBoundedRegularFile(path, c.bound);
        ASSERT_EQ(text.has_value(), c.read);
        if (c.read) {
            EXPECT_EQ(*text, c.content);
        }
    }
    std::remove(path.c_str());
    EXPECT_FALSE(readBoundedRegularFile(path, 10).has_value()) << "missing file";
}

}  // namespace
