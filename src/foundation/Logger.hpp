/*
 * Declares the logging interface and its console implementation. For every level, ILogger fixes
 * three overload families: formatted text, a named integer and a named double. It also holds the
 * shared level filter and level names. ConsoleLogger implements them and can be obtained only
 * through getInstance, because its constructor is private. An optional sink can take over its
 * formatted lines.
 */
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>

// Lets GCC and Clang check variadic arguments against the format string at compile time. fmt_index
// names the format parameter and first_arg the first checked argument.
#define PELIX_PRINTF_FORMAT(fmt_index, first_arg) \
    __attribute__((format(printf, fmt_index, first_arg)))

namespace pelix::internal {

namespace Constants::Logging {
// Values rise with severity, and shouldLog relies on this order when it compares numerically.
enum Level : std::int32_t {
    VERBOSE = 0,
    INFO = 1,
    WARNING = 2,
    ERROR = 3,
    FATAL = 4,
};
}  // namespace Constants::Logging

// Member functions count `this` as argument 1 for the format attribute.
class ILogger {
  public:
    virtual void logVerbose(const char* tag, const char* format, ...) PELIX_PRINTF_FORMAT(3, 4) = 0;
    virtual void logInfo(const char* tag, const char* format, ...) PELIX_PRINTF_FORMAT(3, 4) = 0;
    virtual void logWarning(const char* tag, const char* format, ...) PELIX_PRINTF_FORMAT(3, 4) = 0;
    virtual void logError(const char* tag, const char* format, ...) PELIX_PRINTF_FORMAT(3, 4) = 0;
    virtual void logFatal(const char* tag, const char* format, ...) PELIX_PRINTF_FORMAT(3, 4) = 0;

    virtual void logVerbose(const char* name, std::int32_t value) = 0;
    virtual void logInfo(const char* name, std::int32_t value) = 0;
    virtual void logWarning(const char* name, std::int32_t value) = 0;
    virtual void logError(const char* name, std::int32_t value) = 0;
    virtual void logFatal(const char* name, std::int32_t value) = 0;

    virtual void logVerbose(const char* name, double value) = 0;
    virtual void logInfo(const char* name, double value) = 0;
    virtual void logWarning(const char* name, double value) = 0;
    virtual void logError(const char* name, double value) = 0;
    virtual void logFatal(const char* name, double value) = 0;

    // Only WARNING and above are printed.
    static bool shouldLog(std::int32_t level) { return level >= Constants::Logging::WARNING; }
    // Maps a level to its name; values outside 0 to 4 give "UNKNOWN".
    const char* levelToString(std::int32_t level) const;

  protected:
    ILogger() = default;
    // Protected and non-virtual, so objects cannot be destroyed through an ILogger pointer.
    ~ILogger() = default;
};

// Writes diagnostic lines to standard output; takes no lock, so it may be
// called from any thread.
class ConsoleLogger final : public ILogger {
  public:
    using Sink = std::function<void(Constants::Logging::Level, const char*)>;

    static ConsoleLogger& getInstance();

    void logVerbose(const char* tag, const char* format, ...) override PELIX_PRINTF_FORMAT(3, 4);
    void logInfo(const char* tag, const char* format, ...) override PELIX_PRINTF_FORMAT(3, 4);
    void logWarning(const char* tag, const char* format, ...) override PELIX_PRINTF_FORMAT(3, 4);
    void logError(const char* tag, const char* format, ...) override PELIX_PRINTF_FORMAT(3, 4);
    void logFatal(const char* tag, const char* format, ...) override PELIX_PRINTF_FORMAT(3, 4);

    void logVerbose(const char* name, std::int32_t value) override;
    void logInfo(const char* name, std::int32_t value) override;
    void logWarning(const char* name, std::int32_t value) override;
    void logError(const char* name, std::int32_t value) override;
    void logFatal(const char* name, std::int32_t value) override;

    void logVerbose(const char* name, double value) override;
    void logInfo(const char* name, double value) override;
    void logWarning(const char* name, double value) override;
    void logError(const char* name, double value) override;
    void logFatal(const char* name, double value) override;

    // Format index 4 with first argument 0: the format string is checked, but the arguments arrive
    // as a va_list and are not.
    void vlog(std::int32_t level, const char* tag, const char* format, va_list args)
        PELIX_PRINTF_FORMAT(4, 0);

    // Test seam: receives each finished line (without newline) in place of
    // standard output. Set it only while no other thread logs.
    void setSink(Sink sink) { sink_ = std::move(sink); }

  private:
    // Private, so getInstance, which never frees its object, is the only way to obtain one.
    ConsoleLogger() = default;
    ~ConsoleLogger() = default;

    void printValue(std::int32_t level, const char* name, std::int32_t value);
    void printValue(std::int32_t level, const char* name, double value);

    // Empty by default, in which case vlog writes to standard output.
    Sink sink_;
};

}  // namespace pelix::internal
