/*
 * Routes the console logger's finished lines into a mutex-guarded vector for as long as the
 * capture object lives, and answers every query from that vector under the same lock, so lines
 * arriving on any thread are seen whole.
 */
#include "support/LogCapture.hpp"

#include "foundation/Logger.hpp"

namespace pelix::test {

LogCapture::LogCapture() {
    internal::ConsoleLogger::getInstance().setSink(
        [this](internal::Constants::Logging::Level, const char* line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.emplace_back(line);
        });
}

LogCapture::~LogCapture() {
    // Handing the logger a null sink drops the lambda that captured this object before the object
    // goes away.
    internal::ConsoleLogger::getInstance().setSink(nullptr);
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

bool LogCapture::contains(const std::string& text) const {
    return count(text) > 0;
}

// Counts matching lines, not occurrences: a line holding the text twice adds one.
std::size_t LogCapture::count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const auto& line : lines_) {
        if (line.find(text) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

}  // namespace pelix::test
