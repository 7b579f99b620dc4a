#pragma once

#include <cstdio>
#include <ostream>
#include <string>

namespace pelix::test {

// Redirects one standard stream's file descriptor into a temporary file for
// its lifetime, so that what the library prints (through stdio or iostreams)
// can be compared byte for byte.
class StreamCapture {
  public:
    StreamCapture(int fd, std::FILE* stream, std::ostream& cxxStream);
    ~StreamCapture();
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    // Everything written so far (flushes the stream first).
    std::string text();

  private:
    void flush();

    int fd_;
    std::FILE* stream_;
    std::ostream& cxxStream_;
    int savedFd_ = -1;
    int fileFd_ = -1;
};

class StdoutCapture : public StreamCapture {
  public:
    StdoutCapture();
};

class StderrCapture : public StreamCapture {
  public:
    StderrCapture();
};

}  // namespace pelix::test
