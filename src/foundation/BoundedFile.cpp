#include "foundation/BoundedFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pelix::internal::util {
namespace {

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

std::optional<std::string> readBoundedRegularFile(const std::string& path,
                                                  std::size_t maxBytes) noexcept {
    try {
        // Non-blocking, so opening a FIFO without a writer returns at once;
        // the type is checked on the open descriptor, not on the path, so
        // the file cannot be swapped in between.
        const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (fd.get() < 0) {
            return std::nullopt;
        }
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
            static_cast<unsigned long long>(info.st_size) > maxBytes) {
            return std::nullopt;
        }
        // One byte more than allowed tells a file that grew since fstat.
        std::string text(maxBytes + 1, '\0');
        std::size_t filled = 0;
        while (filled < text.size()) {
            const ssize_t n = ::read(fd.get(), &text[filled], text.size() - filled);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return std::nullopt;
            }
            if (n == 0) {
                break;
            }
            filled += static_cast<std::size_t>(n);
        }
        if (filled > maxBytes) {
            return std::nullopt;
        }
        text.resize(filled);
        return text;
    } catch (...) {
        return std::nullopt;  // only an allocation can throw here
    }
}

}  // namespace pelix::internal::util
