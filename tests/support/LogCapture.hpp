#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace pelix::test {

// Collects the logger's finished lines through its sink for its lifetime.
// Lines may come from any thread; create and destroy it while no library
// thread is running.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    // Whether some line contains the text.
    bool contains(const std::string& text) const;
    std::size_t count(const std::string& text) const;
    void clear();

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace pelix::test
