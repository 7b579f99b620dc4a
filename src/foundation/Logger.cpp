/*
 * Formats diagnostic lines and writes them to standard output or to a test sink. Each variadic log
 * call drops levels below WARNING, then hands its va_list to vlog. vlog formats the message into a
 * fixed stack buffer, wraps it in prefix, level name and tag, and emits it in one piece. The
 * name/value overloads bypass vlog and print straight to standard output through printValue, so a
 * set sink never receives them.
 */
#include "foundation/Logger.hpp"

#include <cstdio>
#include <string>

namespace pelix::internal {
namespace {

// Starts every line, whether written by vlog or by printValue.
constexpr const char kPrefix[] = "[  Pelix   ] ";
constexpr std::size_t kMessageBuffer = 512;

}  // namespace

const char* ILogger::levelToString(std::int32_t level) const {
    switch (level) {
        case Constants::Logging::VERBOSE:
            return "VERBOSE";
        case Constants::Logging::INFO:
            return "INFO";
        case Constants::Logging::WARNING:
            return "WARNING";
        case Constants::Logging::ERROR:
            return "ERROR";
        case Constants::Logging::FATAL:
            return "FATAL";
        default:
            return "UNKNOWN";
    }
}

ConsoleLogger& ConsoleLogger::getInstance() {
    // Never destroyed: a reader thread still running at exit may log.
    static ConsoleLogger* const instance = new ConsoleLogger();
    return *instance;
}

void ConsoleLogger::vlog(std::int32_t level, const char* tag, const char* format, va_list args) {
    if (!shouldLog(level)) {
        return;
    }
    char message[kMessageBuffer];
    const int written = std::vsnprintf(message, sizeof message, format, args);
    // vsnprintf answers the length the message would have had; keep what fits.
    std::size_t length = 0;
    // Example: a 600-character message gives written = 600, so 511 bytes are kept (the buffer
    // minus its terminator). A negative result, which is a formatting failure, keeps none, and the
    // line still carries prefix, level and tag.
    if (written > 0) {
        length = static_cast<std::size_t>(written) < sizeof message
                     ? static_cast<std::size_t>(written)
                     : sizeof message - 1;
    }

    std::string line;
    line.reserve(length + 64);  // room for the newline too
    line += kPrefix;
    line += levelToString(level);
    line += " - ";
    // A null tag leaves the tag empty but keeps the ": " separator.
    if (tag != nullptr) {
        line += tag;
    }
    line += ": ";
    line.append(message, length);

    // The sink gets the line without a trailing newline, and standard output is not written then.
    if (sink_) {
        sink_(static_cast<Constants::Logging::Level>(level), line.c_str());
        return;
    }
    // One call for the whole line, newline included: stdio keeps each call
    // whole, so lines of threads logging at once never merge.
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

// Each use defines the three overloads of one level. The level test runs before va_start, so
// dropped messages are never formatted.
#define PELIX_DEFINE_VARIADIC(name, level)                               \
    void ConsoleLogger::name(const char* tag, const char* format, ...) { \
        if (!shouldLog(level)) {                                         \
            return;                                                      \
        }                                                                \
        va_list args;                                                    \
        va_start(args, format);                                          \
        vlog(level, tag, format, args);                                  \
        va_end(args);                                                    \
    }                                                                    \
    void ConsoleLogger::name(const char* n, std::int32_t value) {        \
        printValue(level, n, value);                                     \
    }                                                                    \
    void ConsoleLogger::name(const char* n, double value) {              \
        printValue(level, n, value);                                     \
    }

PELIX_DEFINE_VARIADIC(logVerbose, Constants::Logging::VERBOSE)
PELIX_DEFINE_VARIADIC(logInfo, Constants::Logging::INFO)
PELIX_DEFINE_VARIADIC(logWarning, Constants::Logging::WARNING)
PELIX_DEFINE_VARIADIC(logError, Constants::Logging::ERROR)
PELIX_DEFINE_VARIADIC(logFatal, Constants::Logging::FATAL)

#undef PELIX_DEFINE_VARIADIC

void ConsoleLogger::printValue(std::int32_t level, const char* name, std::int32_t value) {
    if (!shouldLog(level)) {
        return;
    }
    // Writes directly with printf, so these lines never reach sink_. A null name prints as empty.
    std::printf("%s%s - %s: %d\n", kPrefix, levelToString(level), name ? name : "", value);
}

void ConsoleLogger::printValue(std::int32_t level, const char* name, double value) {
    if (!shouldLog(level)) {
        return;
    }
    // Doubles show three decimals: 2.5 prints as 2.500.
    std::printf("%s%s - %s: %.3f\n", kPrefix, levelToString(level), name ? name : "", value);
}

}  // namespace pelix::internal
