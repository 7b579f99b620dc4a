#pragma once

// End-to-end fixtures: the device simulator as a child process on its own
// pseudo-terminal, the decoded log of what it received, and the frames of
// the examples' comet. Test thread only.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.hpp"

namespace pelix::test::e2e {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Generous: sanitizer builds on a loaded machine are slow.
constexpr std::chrono::milliseconds kWait{30000};

// 16-bit name ids (bytes 14 and 15 of the name's MD5), worked out apart from
// the library.
constexpr std::uint16_t kStripId = 0x218a;
constexpr std::uint16_t kRingId = 0x4bd1;

inline std::string hex(const Bytes& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out.empty() ? "-" : out;
}

inline Bytes unhex(const std::string& text) {
    Bytes out;
    for (std::size_t i = 0; text != "-" && i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// One line of the simulator's log: TYPE SUBTYPE TARGET BODY.
struct LogLine {
    std::string text;
    std::string type, subtype, target;
    Bytes body;

    explicit LogLine(const std::string& line) : text(line) {
        std::istringstream in(line);
        std::string bodyHex;
        in >> type >> subtype >> target >> bodyHex;
        body = unhex(bodyHex);
    }
    bool isFrame() const { return type == "Command" && subtype == "1.10"; }
};

// A direct-LED frame as it travelled: SetDirectBuffer body {u16 zone,
// u16 length, u8 flags, bytes}.
struct WireFrame {
    std::uint16_t zone = 0;
    bool delta = false;
    Bytes data;
};

inline std::optional<WireFrame> asFrame(const LogLine& line) {
    const Bytes& b = line.body;
    if (!line.isFrame() || b.size() < 5) {
        return std::nullopt;
    }
    const std::size_t length = b[2] | (b[3] << 8);
    if (b.size() != 5 + length || (b[4] & 0x7F) != 0) {
        return std::nullopt;
    }
    return WireFrame{static_cast<std::uint16_t>(b[0] | (b[1] << 8)), (b[4] & 0x80) != 0,
                     Bytes(b.begin() + 5, b.end())};
}

// The frames the device shows, undoing each delta against the frame before;
// fails the test on a malformed frame or a delta without a frame before it.
inline std::vector<Bytes> shownFrames(const std::vector<WireFrame>& frames) {
    std::vector<Bytes> shown;
    for (const WireFrame& f : frames) {
        if (!f.delta) {
            shown.push_back(f.data);
            continue;
        }
        if (shown.empty() || shown.back().size() != f.data.size()) {
            ADD_FAILURE() << "a delta frame without a full frame of its size before it";
            return shown;
        }
        Bytes next = shown.back();
        for (std::size_t i = 0; i < next.size(); ++i) {
            next[i] ^= f.data[i];
        }
        shown.push_back(std::move(next));
    }
    return shown;
}

// The examples' comet on 60 LEDs: head (0, 200, 255), seven LEDs behind it
// fading in eighths, wrapping round.
inline Bytes cometFrame(int head) {
    constexpr int kLeds = 60;
    constexpr int kTail = 8;
    Bytes frame(kLeds * 3, 0);
    for (int i = 0; i < kTail; ++i) {
        const int led = (head - i + kLeds) % kLeds;
        frame[led * 3 + 1] = static_cast<std::uint8_t>(200 * (kTail - i) / kTail);
        frame[led * 3 + 2] = static_cast<std::uint8_t>(255 * (kTail - i) / kTail);
    }
    return frame;
}

// A directory of the test's own, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pelix-e2e-XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        }
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(file(name), std::ios::binary) << text;
        return file(name);
    }

  private:
    std::filesystem::path path_;
};

// The simulator on a new pseudo-terminal, logging what it receives. It exits
// on its own after a few minutes, should the test process die without
// killing it.
class SimulatedDevice {
  public:
    SimulatedDevice(const TempDir& dir, const std::string& name,
                    const std::vector<std::string>& options = {})
        : log_(dir.file(name + ".log")), process_(PELIX_SIMULATOR, arguments(options)) {
        path_ = process_.readLine(kWait).value_or("");
        EXPECT_FALSE(path_.empty())
            << "the simulator printed no terminal: " << (process_.waitExit(kWait), process_.err());
    }

    const std::string& path() const { return path_; }
    ChildProcess& process() { return process_; }

    std::vector<LogLine> log() const {
        std::ifstream in(log_);
        std::vector<LogLine> lines;
        for (std::string line; std::getline(in, line);) {
            lines.emplace_back(line);
        }
        return lines;
    }

    // Every line, for a failure message.
    std::string logText() const {
        std::string all;
        for (const LogLine& l : log()) {
            all += l.text.substr(0, 120) + "\n";
        }
        return all;
    }

    // Waits until the log holds at least n lines.
    bool waitForLog(std::size_t n, std::chrono::milliseconds timeout = kWait) const {
        const auto deadline = Clock::now() + timeout;
        while (log().size() < n) {
            if (Clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

  private:
    std::vector<std::string> arguments(const std::vector<std::string>& options) const {
        std::vector<std::string> args{"--log", log_, "--exit-after", "120"};
        args.insert(args.end(), options.begin(), options.end());
        return args;
    }

    std::string log_;
    ChildProcess process_;
    std::string path_;
};

}  // namespace pelix::test::e2e
