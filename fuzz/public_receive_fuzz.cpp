// A device handle on an in-memory link whose far end answers the handshake,
// then arbitrary device-to-host bytes in arbitrary chunks, with the public
// queries (events, status, health, modules, configuration requests) between
// the chunks; then disconnect and destroy. Everything on this one thread:
// every request has a time-out of 0 or 1 ms, and no polling thread starts.
//
// Input: byte 0 holds flags (bit 0 the model; bits 1-3 all set: the
// handshake answers a firmware major of 3, so the connect fails; bit 4:
// configuration requests are answered with bytes taken from the stream;
// bit 5: one reconnect halfway). Bytes 1-3 seed the chunk sizes and the order
// of the queries. The rest is the stream.
//
// Beyond crashes, leaks and undefined behaviour, these are findings: a code
// outside what a function may answer, a configuration request answered in
// time that fails, a stream closed other than exactly once, or a transmission
// buffer still taken after the handle is gone.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/Logger.hpp"
#include "pelix/pelix.h"
#include "protocol/TransmissionPool.hpp"
#include "support/MemoryLink.hpp"

namespace {

using pelix::test::Bytes;
using pelix::test::MemoryLink;

constexpr const char* kModules[] = {"temp", "imu"};

[[noreturn]] void finding() {
    __builtin_trap();
}

void require(bool condition) {
    if (!condition) {
        finding();
    }
}

// Reads every byte, so the sanitizer sees any read outside the record.
void touch(const void* data, std::size_t length) {
    volatile std::uint8_t sink = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < length; ++i) {
        sink = static_cast<std::uint8_t>(sink ^ bytes[i]);
    }
}

void touchEvent(const pelix_event& event) {
    if (event.extra_message != nullptr) {
        touch(event.extra_message, std::strlen(event.extra_message));
    }
    char line[96];
    const int n = pelix_snprintf_event(line, sizeof line, &event);
    require(n >= 0);
}

void onEvent(pelix_event* event, void*) {
    require(event != nullptr);
    touchEvent(*event);
}

void onConnection(bool, void* user) {
    ++*static_cast<int*>(user);
}

void onModule(const char* moduleId, const std::uint8_t* data, std::size_t length, void*) {
    require(moduleId != nullptr && (data != nullptr || length == 0));
    touch(data, length);
}

class Schedule {
  public:
    explicit Schedule(std::uint32_t seed) : state_(seed | 1u) {}
    std::uint32_t next() {
        state_ = state_ * 1103515245u + 12345u;
        return state_ >> 8;
    }

  private:
    std::uint32_t state_;
};

struct Stream {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    std::size_t take(std::size_t wanted, const std::uint8_t** out) {
        const std::size_t n = std::min(wanted, size - at);
        *out = data + at;
        at += n;
        return n;
    }
    bool done() const { return at >= size; }
};

class Run {
  public:
    Run(std::uint8_t flags, std::uint32_t seed, Stream stream)
        : flags_(flags), schedule_(seed), stream_(stream) {}

    void go() {
        const bool orbline = (flags_ & 1) == 0;
        require((orbline ? pelix_CreateOrbline(&handle_) : pelix_CreateGlowmast(&handle_)) ==
                PELIX_OK);
        pelix_SetConnectionStateCallback(&handle_, onConnection, &connectionCalls_);
        require(pelix_AddEventHandler(&handle_, onEvent, nullptr) == PELIX_OK);
        for (const char* module : kModules) {
            require(pelix_RegisterModule(&handle_, module, onModule, nullptr) == PELIX_OK);
        }

        connect();
        const std::size_t half = stream_.size / 2;
        bool reconnected = false;
        while (!stream_.done()) {
            const std::uint8_t* chunk = nullptr;
            const std::size_t n = stream_.take(1 + schedule_.next() % 300, &chunk);
            link().deliver(chunk, n);
            query(schedule_.next());
            if ((flags_ & 0x20) != 0 && !reconnected && stream_.at >= half) {
                reconnected = true;
                connect();
            }
        }
        require(pelix_Disconnect(&handle_) == PELIX_OK);
        // Everything again on the disconnected device.
        for (std::uint32_t op = 0; op < 8; ++op) {
            query(op);
        }
        orbline ? pelix_DestroyOrbline(&handle_) : pelix_DestroyGlowmast(&handle_);
        require(handle_.internal == nullptr);
        for (const auto& link : links_) {
            require(link->closeCalls() == 1);
        }
    }

  private:
    MemoryLink& link() { return *links_.back(); }

    void connect() {
        pelix::test::HandshakeReply reply;
        if ((flags_ & 0x0E) == 0x0E) {
            reply.major = 3;
        }
        links_.push_back(std::make_unique<MemoryLink>(reply));
        MemoryLink& current = link();
        current.keepDecoding(true);
        if ((flags_ & 0x10) != 0) {
            current.answerConfig([this](std::uint32_t) -> std::optional<Bytes> {
                const std::uint8_t* text = nullptr;
                const std::size_t n = stream_.take(schedule_.next() % 200, &text);
                answered_ = n > 0;
                return Bytes(text, text + n);
            });
        }
        const pelix_serial_io io = current.table();
        const pelix_error result = pelix_ConnectIO_internal(&handle_, &io);
        require(result == PELIX_OK || result == PELIX_ERR_IO);
        require(current.handshakeAnswered());
        require((result == PELIX_OK) == (reply.major == 4));
        // A failed handshake has closed the stream already.
        require(result == PELIX_OK || current.closeCalls() == 1);
    }

    void requestConfig(std::uint32_t op) {
        // Mostly 0 ms (the answer, if any, comes inside the send); now and
        // then 1 ms, the shortest real wait.
        const int timeoutMs = (op & 0x31) == 0x31 ? 1 : 0;
        answered_ = false;
        if ((op & 2) != 0) {
            char* text = nullptr;
            const pelix_error result = pelix_RequestConfigAlloc(&handle_, &text, timeoutMs);
            require(result == PELIX_OK || result == PELIX_ERR_TIMEOUT);
            require(!answered_ || result == PELIX_OK);
            require((result == PELIX_OK) == (text != nullptr));
            if (text != nullptr) {
                touch(text, std::strlen(text) + 1);
            }
            pelix_FreeString(text);
            return;
        }
        std::size_t size = (op >> 2) % 64;
        const std::size_t given = size;
        std::vector<char> buffer(given == 0 ? 1 : given);
        const pelix_error result =
            pelix_RequestConfig(&handle_, given == 0 ? nullptr : buffer.data(), &size, timeoutMs);
        require(result == PELIX_OK || result == PELIX_ERR_TIMEOUT ||
                result == PELIX_ERR_INVALID_ARGUMENT);
        if (result == PELIX_ERR_TIMEOUT) {
            require(!answered_ && size == given);
        } else {
            require(size >= 1);
            require(result == PELIX_OK ? (given == 0 || size <= given) : size > given);
            if (result == PELIX_OK && given != 0) {
                require(buffer[size - 1] == '\0');
            }
        }
    }

    void query(std::uint32_t op) {
        switch (op % 8) {
            case 0: {
                pelix_event events[8];
                int count = -1;
                const int max = 1 + static_cast<int>((op >> 3) % 8);
                require(pelix_GetEvents(&handle_, events, max, &count) == PELIX_OK);
                require(count >= 0 && count <= max);
                for (int i = 0; i < count; ++i) {
                    touchEvent(events[i]);
                }
                break;
            }
            case 1: {
                pelix_event event;
                const pelix_error result = pelix_GetLatestEvent(&handle_, &event);
                require(result == PELIX_OK || result == PELIX_ERR_NOT_CONNECTED ||
                        result == PELIX_ERR_TIMEOUT);
                if (result == PELIX_OK) {
                    touchEvent(event);
                }
                break;
            }
            case 2: {
                const pelix_connection_status status = pelix_GetCurrentStatus(&handle_);
                (void)status;
                (void)pelix_IsConnected(&handle_);
                const pelix_status health = pelix_GetDeviceHealth(&handle_);
                touch(pelix_StatusToString(health), 1);
                break;
            }
            case 3:
                require(pelix_PollModules(&handle_) == PELIX_OK);
                break;
            case 4: {
                // Sizes from 1 byte up, so records longer than the buffer come too.
                std::vector<std::uint8_t> out(1 + (op >> 3) % 40);
                const pelix_error result =
                    pelix_GetLatestData(&handle_, kModules[(op >> 9) & 1], out.data(), out.size());
                require(result == PELIX_OK || result == PELIX_ERR_INVALID_ARGUMENT ||
                        result == PELIX_ERR_NOT_CONNECTED || result == PELIX_ERR_TIMEOUT);
                break;
            }
            case 5:
                requestConfig(op >> 3);
                break;
            case 6:
                require(pelix_SetModulePollingEnabled(&handle_, ((op >> 3) & 3) != 0) == PELIX_OK);
                break;
            default:
                if (((op >> 3) & 3) == 0) {
                    nullArguments();
                }
                break;  // otherwise more bytes before the next query
        }
    }

    // An application's missing pointers and empty sizes: 1 (or -1), whatever
    // the device sent.
    void nullArguments() {
        pelix_event event;
        int count = 0;
        std::uint8_t out[4];
        char line[8];
        require(pelix_GetEvents(&handle_, nullptr, 1, &count) == PELIX_ERR_INVALID_ARGUMENT);
        require(pelix_GetEvents(&handle_, &event, 0, &count) == PELIX_ERR_INVALID_ARGUMENT);
        require(pelix_GetEvents(&handle_, &event, -3, &count) == PELIX_ERR_INVALID_ARGUMENT);
        require(pelix_GetEvents(&handle_, &event, 1, nullptr) == PELIX_ERR_INVALID_ARGUMENT);
        require(pelix_GetLatestEvent(&handle_, nullptr) == PELIX_ERR_INVALID_ARGUMENT);
        require(pelix_GetLatestData(&handle_, nullptr, out, sizeof out) ==
                PELIX_ERR_INVALID_ARGUMENT);
        require(pelix_GetLatestData(&handle_, kModules[0], nullptr, sizeof out) ==
                PELIX_ERR_INVALID_ARGUMENT);
        require(pelix_GetLatestData(&handle_, kModules[0], out, 0) == PELIX_ERR_INVALID_ARGUMENT);
        require(pelix_RequestConfig(&handle_, line, nullptr, 0) == PELIX_ERR_INVALID_ARGUMENT);
        require(pelix_RequestConfigAlloc(&handle_, nullptr, 0) == PELIX_ERR_INVALID_ARGUMENT);
        require(pelix_RegisterModule(&handle_, nullptr, onModule, nullptr) ==
                PELIX_ERR_INVALID_ARGUMENT);
        require(pelix_RegisterModule(&handle_, "x", nullptr, nullptr) ==
                PELIX_ERR_INVALID_ARGUMENT);
        require(pelix_snprintf_event(nullptr, sizeof line, &event) == -1);
        require(pelix_snprintf_event(line, 0, &event) == -1);
        require(pelix_snprintf_event(line, sizeof line, nullptr) == -1);
    }

    const std::uint8_t flags_;
    Schedule schedule_;
    Stream stream_;
    orb_base_t handle_{};
    std::vector<std::unique_ptr<MemoryLink>> links_;
    int connectionCalls_ = 0;
    bool answered_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Keep the error lines of malformed input off standard output.
    pelix::internal::ConsoleLogger::getInstance().setSink(
        [](pelix::internal::Constants::Logging::Level, const char*) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    const std::uint32_t seed =
        data[1] | (data[2] << 8) | (static_cast<std::uint32_t>(data[3]) << 16);
    Run(data[0], seed, Stream{data + 4, size - 4}).go();
    auto& pool = pelix::internal::Transmission::TransmissionPool::instance();
    require(pool.freeSlotCount() == pelix::internal::Transmission::TransmissionPool::kSlotCount);
    return 0;
}
