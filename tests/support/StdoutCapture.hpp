#pragma once

#include <string>

namespace pelix::test {

// Redirects file descriptor 1 into a temporary file for its lifetime, so that
// what the library prints with stdio can be compared byte for byte.
class StdoutCapture {
  public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything written so far (flushes stdout first).
    std::string text();

  private:
    int savedFd_ = -1;
    int fileFd_ = -1;
};

}  // namespace pelix::test
