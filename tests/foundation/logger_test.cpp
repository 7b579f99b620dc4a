/*
 * Tests the process-wide console logger: which levels reach stdout, the exact line format with its
 * fixed prefix, the cut of long messages, the (name, value) overloads, a sink that replaces
 * stdout, and concurrent writers. StdoutCapture gathers what is written while it is alive. Every
 * test shares the one logger instance, so a test that installs a sink removes it before it ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Logger.hpp"
#include "support/StreamCapture.hpp"

using pelix::internal::ConsoleLogger;
using pelix::test::StdoutCapture;

namespace {

// Every call returns the same singleton, so a setting such as a sink carries over into later tests
// unless it is reset.
ConsoleLogger& logger() {
    return ConsoleLogger::getInstance();
}

void vlogAt(std::int32_t level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Packs the variadic arguments into a va_list for vlog, which takes a raw level number, so levels
// outside the named methods can be tried.
void vlogAt(std::int32_t level, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logger().vlog(level, tag, format, args);
    va_end(args);
}

// Verbose and Info print nothing in either the printf form or the name-value form; output starts
// at Warning.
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

// Of the 600 'x' characters, 511 survive. The prefix, level and tag are written in full ahead of
// them.
TEST(ConsoleLogger, LongMessageIsCutAt511) {
    StdoutCapture out;
    const std::string message(600, 'x');
    logger().logError("PelixTP", "%s", message.c_str());
    EXPECT_EQ(out.text(), "[  Pelix   ] ERROR - PelixTP: " + std::string(511, 'x') + "\n");
}

// Level 9 is above FATAL and prints as UNKNOWN, while -1 prints nothing at all, which is
// consistent with it falling below the warning threshold.
TEST(ConsoleLogger, LevelsOutsideTheRange) {
    StdoutCapture out;
    vlogAt(9, "T", "%s", "nine");
    vlogAt(-1, "T", "%s", "minus");
    EXPECT_EQ(out.text(), "[  Pelix   ] UNKNOWN - T: nine\n");
}

// Integers print as they are and doubles with three decimals (2.5 becomes 2.500); a null name
// leaves the name slot empty.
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

// While a sink is set, it receives the level and the line without its newline, and stdout gets
// nothing. Passing nullptr to setSink restores stdout output before later tests run.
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

// Threads logging at the same moment (the reader thread and application
// threads do) must each get their line out whole: every line one message
// with one prefix, none empty, none lost. A few bursts, each with threads
// started together, since how much the threads overlap varies from one
// burst to the next.
TEST(ConsoleLogger, LinesOfThreadsLoggingAtOnceStayWhole) {
    // Each burst writes 8 × 2000 = 16000 lines.
    constexpr int kBursts = 6;
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    const std::string prefix = "[  Pelix   ] ";

    // Built once for all bursts. Every fourth message (i % 4 == 3) uses the name-value form, with
    // value t * 2000 + i; that value differs across all threads, so no two expected lines are
    // equal.
    std::vector<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kPerThread; ++i) {
            // Both forms: the formatted one and the (name, value) one.
            expected.push_back(i % 4 == 3
                                   ? prefix + "ERROR - value: " + std::to_string(t * kPerThread + i)
                                   : prefix + "WARNING - Burst: thread " + std::to_string(t) +
                                         " message " + std::to_string(i));
        }
    }
    // Sorting lets the captured lines, which can come out in any order, be compared line for line
    // with this list.
    std::sort(expected.begin(), expected.end());

    for (int burst = 0; burst < kBursts; ++burst) {
        SCOPED_TRACE("burst " + std::to_string(burst));
        std::string text;
        {
            // Each thread counts itself in and spins until all 8 have started, so their logging
            // overlaps instead of running one after another.
            std::atomic<int> ready{0};
            std::vector<std::thread> threads;
            StdoutCapture out;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([t, &ready] {
                    ready.fetch_add(1);
                    while (ready.load() < kThreads) {
                    }
                    for (int i = 0; i < kPerThread; ++i) {
                        if (i % 4 == 3) {
                            logger().logError("value", t * kPerThread + i);
                        } else {
                            logger().logWarning("Burst", "thread %d message %d", t, i);
                        }
                    }
                });
            }
            // All threads are joined before the capture is read, so every line is in it.
            for (auto& thread : threads) {
                thread.join();
            }
            text = out.text();
        }

        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        std::vector<std::string> lines;
        std::istringstream in(text);
        int broken = 0;
        for (std::string line; std::getline(in, line);) {
            // A line counts as broken if it does not start with the prefix, or if a second prefix
            // appears after its start; either one is the mark of two messages run together.
            if (line.rfind(prefix, 0) != 0 || line.find(prefix, 1) != std::string::npos) {
                // Only the first three broken lines are reported, which keeps the failure output
                // short.
                if (++broken <= 3) {
                    ADD_FAILURE() << "broken line: \"" << line << "\"";
                }
            }
            lines.push_back(line);
        }
        ASSERT_EQ(broken, 0) << "of " << lines.size() << " lines";
        ASSERT_EQ(lines.size(), expected.size());
        std::sort(lines.begin(), lines.end());
        // Since both lists are sorted and have the same size, equality means each message appears
        // exactly once and unaltered.
        ASSERT_TRUE(lines == expected) << "every message once, as written";
    }
}

// The first use of the logger from two threads at once gives both the same
// instance. Earlier tests of this binary have made the logger already, so the
// race runs in a fresh process of its own (re-executed, not forked), where
// those threads are the first to ask for it.
TEST(ConsoleLoggerDeathTest, FirstUseFromTwoThreadsGivesOneInstance) {
    // With this style the child re-executes the test binary, so the logger has not yet been
    // created when its two threads first ask for it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports its result only through the exit code. std::_Exit ends it without running
    // static destructors or atexit handlers.
    EXPECT_EXIT(
        {
            std::atomic<int> ready{0};
            std::atomic<ConsoleLogger*> a{nullptr};
            std::atomic<ConsoleLogger*> b{nullptr};
            auto first = [&ready](std::atomic<ConsoleLogger*>& out) {
                // Both threads spin until each has arrived, so their first calls to getInstance
                // race.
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
