#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "foundation/Logger.hpp"
#include "support/StreamCapture.hpp"

using pelix::internal::ConsoleLogger;
using pelix::test::StdoutCapture;

namespace {

ConsoleLogger& logger() {
    return ConsoleLogger::getInstance();
}

void vlogAt(std::int32_t level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void vlogAt(std::int32_t level, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logger().vlog(level, tag, format, args);
    va_end(args);
}

TEST(ConsoleLogger, PrintsWarningAndAboveOnly) {
    StdoutCapture out;
    logger().logVerbose("T", "%s", "hidden");
    logger().logInfo("T", "%s", "hidden");
    logger().logInfo("n", 1);
    logger().logVerbose("n", 1.5);
    EXPECT_EQ(out.text(), "");

    logger().logWarning("T", "w %d", 1);
    logger().logError("X", "%d", 5);
    logger().logFatal("F", "%s", "f");
    EXPECT_EQ(out.text(),
              "[  Pelix   ] WARNING - T: w 1\n"
              "[  Pelix   ] ERROR - X: 5\n"
              "[  Pelix   ] FATAL - F: f\n");
}

TEST(ConsoleLogger, NullTagLeavesTagOut) {
    StdoutCapture out;
    logger().logError(nullptr, "%s", "m");
    EXPECT_EQ(out.text(), "[  Pelix   ] ERROR - : m\n");
}

TEST(ConsoleLogger, LongMessageIsCutAt511) {
    StdoutCapture out;
    const std::string message(600, 'x');
    logger().logError("PelixTP", "%s", message.c_str());
    EXPECT_EQ(out.text(), "[  Pelix   ] ERROR - PelixTP: " + std::string(511, 'x') + "\n");
}

TEST(ConsoleLogger, LevelsOutsideTheRange) {
    StdoutCapture out;
    vlogAt(9, "T", "%s", "nine");
    vlogAt(-1, "T", "%s", "minus");
    EXPECT_EQ(out.text(), "[  Pelix   ] UNKNOWN - T: nine\n");
}

TEST(ConsoleLogger, NameValueForms) {
    StdoutCapture out;
    logger().logWarning("count", 7);
    logger().logError("ratio", 2.5);
    logger().logWarning(nullptr, -3);
    EXPECT_EQ(out.text(),
              "[  Pelix   ] WARNING - count: 7\n"
              "[  Pelix   ] ERROR - ratio: 2.500\n"
              "[  Pelix   ] WARNING - : -3\n");
}

TEST(ConsoleLogger, SinkTakesTheLineInsteadOfStdout) {
    StdoutCapture out;
    std::string seen;
    logger().setSink([&](pelix::internal::Constants::Logging::Level level, const char* line) {
        EXPECT_EQ(level, pelix::internal::Constants::Logging::ERROR);
        seen = line;
    });
    logger().logError("T", "%s", "to sink");
    logger().setSink(nullptr);
    EXPECT_EQ(seen, "[  Pelix   ] ERROR - T: to sink");
    EXPECT_EQ(out.text(), "");
}

TEST(ConsoleLogger, LevelNames) {
    EXPECT_STREQ(logger().levelToString(4), "FATAL");
    EXPECT_STREQ(logger().levelToString(0), "VERBOSE");
    EXPECT_STREQ(logger().levelToString(1), "INFO");
}

// The first use of the logger from two threads at once gives both the same
// instance. Earlier tests of this binary have made the logger already, so the
// race runs in a fresh process of its own (re-executed, not forked), where
// those threads are the first to ask for it.
TEST(ConsoleLoggerDeathTest, FirstUseFromTwoThreadsGivesOneInstance) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<int> ready{0};
            std::atomic<ConsoleLogger*> a{nullptr};
            std::atomic<ConsoleLogger*> b{nullptr};
            auto first = [&ready](std::atomic<ConsoleLogger*>& out) {
                ready.fetch_add(1);
                while (ready.load() < 2) {
                }
                out = &ConsoleLogger::getInstance();
            };
            std::thread t1(first, std::ref(a));
            std::thread t2(first, std::ref(b));
            t1.join();
            t2.join();
            const bool same = a.load() != nullptr && a.load() == b.load() &&
                              a.load() == &ConsoleLogger::getInstance();
            std::_Exit(same ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
