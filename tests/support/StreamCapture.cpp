/*
 * Generalises stdout capture to any standard stream. The constructor points the given descriptor
 * at an unlinked temporary file, text reads the whole file back with pread from offset zero, and
 * the destructor restores the saved descriptor. StdoutCapture and StderrCapture only choose the
 * descriptor, the FILE and the iostream.
 */
#include "support/StreamCapture.hpp"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <stdexcept>

namespace pelix::test {

StreamCapture::StreamCapture(int fd, std::FILE* stream, std::ostream& cxxStream)
    : fd_(fd), stream_(stream), cxxStream_(cxxStream) {
    char path[] = "/tmp/pelix-capture-XXXXXX";
    fileFd_ = mkstemp(path);
    if (fileFd_ < 0) {
        throw std::runtime_error("mkstemp failed");
    }
    unlink(path);
    // Flushing before the switch keeps output that was buffered earlier out of the capture.
    flush();
    savedFd_ = dup(fd_);
    dup2(fileFd_, fd_);
}

StreamCapture::~StreamCapture() {
    flush();
    dup2(savedFd_, fd_);
    close(savedFd_);
    close(fileFd_);
}

// iostreams and stdio keep separate buffers, and bytes left in either would reach the descriptor
// only later, possibly after it has been restored.
void StreamCapture::flush() {
    cxxStream_.flush();
    std::fflush(stream_);
}

std::string StreamCapture::text() {
    flush();
    std::string out;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(fileFd_, buffer, sizeof buffer, offset);
        if (n <= 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
    return out;
}

StdoutCapture::StdoutCapture() : StreamCapture(STDOUT_FILENO, stdout, std::cout) {}

StderrCapture::StderrCapture() : StreamCapture(STDERR_FILENO, stderr, std::cerr) {}

}  // namespace pelix::test
