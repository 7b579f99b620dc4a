// Runs the reader over the public JSON parsing conformance files: y_ texts
// must be read, n_ texts rejected with the one error line, and i_ texts may
// go either way without crashing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pelix/config.hpp"
#include "support/LogCapture.hpp"

namespace fs = std::filesystem;
using pelix::config::ParseConfig;

namespace json_conformance_test {

constexpr const char kInvalidLine[] =
    "[  Pelix   ] ERROR - PelixConfigurationParser: Invalid JSON text provided";

fs::path SuiteDir() {
    if (const char* shared = std::getenv("PELIX_SHARED_DIR"); shared != nullptr && *shared) {
        return fs::path(shared) / "testdata" / "json-test-suite" / "test_parsing";
    }
    // Beside the checkout: <checkout>/tests/config/this file -> <checkout>/../shared.
    return fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "shared" /
           "testdata" / "json-test-suite" / "test_parsing";
}

std::vector<fs::path> FilesWithPrefix(const fs::path& dir, const std::string& prefix) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.rfind(prefix, 0) == 0) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class JsonConformance : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = SuiteDir();
        if (!fs::is_directory(dir_)) {
            GTEST_SKIP() << "JSON conformance files not found at " << dir_
                         << " (set PELIX_SHARED_DIR to the shared folder)";
        }
    }

    // Every file of the prefix; fails when there are none, so a wrong folder
    // does not pass silently.
    std::vector<fs::path> Files(const std::string& prefix) {
        auto files = FilesWithPrefix(dir_, prefix);
        EXPECT_FALSE(files.empty()) << "no " << prefix << " files in " << dir_;
        return files;
    }

    fs::path dir_;
};

TEST_F(JsonConformance, AcceptsEveryValidText) {
    for (const auto& file : Files("y_")) {
        pelix::test::LogCapture log;
        const auto config = ParseConfig(ReadFile(file));
        EXPECT_TRUE(config.has_value()) << file.filename();
        EXPECT_TRUE(log.lines().empty()) << file.filename();
    }
}

TEST_F(JsonConformance, RejectsEveryInvalidTextWithOneLine) {
    for (const auto& file : Files("n_")) {
        pelix::test::LogCapture log;
        const auto config = ParseConfig(ReadFile(file));
        EXPECT_FALSE(config.has_value()) << file.filename();
        EXPECT_EQ(log.lines(), std::vector<std::string>{kInvalidLine}) << file.filename();
    }
}

TEST_F(JsonConformance, ImplementationDefinedTextsEitherWayWithoutCrash) {
    for (const auto& file : Files("i_")) {
        pelix::test::LogCapture log;
        const auto config = ParseConfig(ReadFile(file));
        // Rejected texts log exactly the one line; accepted ones log nothing.
        const std::vector<std::string> expected =
            config ? std::vector<std::string>{} : std::vector<std::string>{kInvalidLine};
        EXPECT_EQ(log.lines(), expected) << file.filename();
    }
}

}  // namespace json_conformance_test
