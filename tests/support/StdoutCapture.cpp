/*
 * Points descriptor 1 at an unlinked temporary file from construction until destruction, when the
 * saved descriptor is put back. text flushes stdio and then reads that file from offset zero, so
 * each call returns everything captured since construction, not only what came after the previous
 * call.
 */
#include "support/StdoutCapture.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace pelix::test {

StdoutCapture::StdoutCapture() {
    char path[] = "/tmp/pelix-stdout-XXXXXX";
    fileFd_ = mkstemp(path);
    if (fileFd_ < 0) {
        throw std::runtime_error("mkstemp failed");
    }
    // Unlinking at once leaves the file reachable only through fileFd_, so it disappears when the
    // destructor closes that descriptor.
    unlink(path);
    std::fflush(stdout);
    savedFd_ = dup(STDOUT_FILENO);
    dup2(fileFd_, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture() {
    std::fflush(stdout);
    dup2(savedFd_, STDOUT_FILENO);
    close(savedFd_);
    close(fileFd_);
}

std::string StdoutCapture::text() {
    std::fflush(stdout);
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

}  // namespace pelix::test
