// pelix-simulator: one simulated device on a pseudo-terminal, for end-to-end
// tests and the demo.
//
// It creates a pseudo-terminal (raw mode), prints the slave path on the first
// line of standard output (and links it to --link), and plays one device
// there with the test peer's codec, never the library's: it answers
// handshakes and configuration requests, keeps uploaded configurations,
// sends heartbeats, events and module data on timers, and writes one decoded
// line per received transmission to --log.
//
// One thread: a single poll loop serves the terminal, the timers and the
// signals, which reach it through a pipe.

#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/IDCreator.hpp"
#include "support/PeerCodec.hpp"

namespace {

using pelix::test::Bytes;
using pelix::test::HandshakeReply;
using pelix::test::HostMessage;
using pelix::test::RequestType;
using pelix::test::TransmissionDecoder;
using pelix::test::TransmissionType;
using Clock = std::chrono::steady_clock;

// Exit status for bad options, as --help lists it.
constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;
// Heartbeats go out as events of this type.
constexpr std::uint32_t kHeartbeatEvent = 1024;
// The default type of timed events, used when --event-type is not given.
constexpr std::uint32_t kCustomEvent = 256;
// Bytes before the body of each message kind, as --help lists them for the BODY column.
constexpr std::size_t kCommandHeader = 2;
constexpr std::size_t kRequestHeader = 5;
constexpr std::size_t kFileHeader = 37;
// First command byte of an LED command; only such commands get a TARGET in the log.
constexpr std::uint8_t kLedCommand = 1;
// First file byte of an uploaded configuration; store ignores files with any other first byte.
constexpr std::uint8_t kSendConfigFile = 1;
// Largest text a configuration response can carry in one transmission.
constexpr std::size_t kMaxConfigText = 4084 - kRequestHeader;
// How often a hung-up terminal is looked at again for a new host.
constexpr std::chrono::milliseconds kHangupProbe{100};
// How long the host gets at the end to read what it was sent.
constexpr std::chrono::milliseconds kDrainLimit{2000};

// Default configuration text for --model orbline; also capped by kMaxConfigText, which is 4084 - 5
// = 4079 bytes.
const char kOrblineConfig[] = R"({
  "team": "Simulator",
  "channels": {
    "main": {"length": 84, "zones": [
      {"id": "strip", "type": "strip", "length": 60},
      {"id": "ring", "type": "strip", "length": 24}]}
  },
  "sequences": [{"id": "welcome", "steps": [
    {"animationId": "Comet", "delay": 30, "color": {"r": 0, "g": 0, "b": 240}},
    {"animationId": "RainbowCycle", "delay": 20}]}],
  "sensors": [{"id": "temp", "type": "temperature", "connection": "I2C", "pollingRateMs": 1000}],
  "groups": [{"id": "all", "zoneIds": ["strip", "ring"]}]
}
)";

const char kGlowmastConfig[] = R"({
  "team": "Simulator",
  "channels": {
    "front": {"length": 256, "zones": [
      {"id": "matrix", "type": "matrix", "rows": 8, "cols": 32,
       "orientation": {"sequenceLayout": "zigzag"}}]},
    "side": {"length": 60, "zones": [{"id": "strip", "type": "strip", "length": 60}]}
  },
  "sequences": [{"id": "welcome", "steps": [{"animationId": "Plasma", "delay": 25}]}],
  "sensors": [{"id": "temp", "type": "temperature", "connection": "I2C", "pollingRateMs": 1000}],
  "groups": [{"id": "all", "zoneIds": ["matrix", "strip"]}]
}
)";

// Printed for --help; describe and Device follow the rules it states.
const char kUsage[] =
    R"(Usage: pelix-simulator [options]

Plays one device on a new pseudo-terminal. The first line on standard output
is the terminal's path; open it as the device's serial port. Runs until
SIGTERM, SIGINT or SIGHUP, --exit-after or --hangup-after; then closes the
terminal, removes the --link and exits 0 (1 on failure, 2 on bad options).

  --model orbline|glowmast  device model: the default device id and
                            configuration (default orbline)
  --link PATH               also make PATH a symbolic link to the terminal
  --log PATH                write one line per received transmission to PATH
                            ("-" for standard output), flushed per line:
                              TYPE SUBTYPE TARGET BODY
                            TYPE     Request, Command, File (or the type number)
                            SUBTYPE  request type; command type.subtype (1.2 is
                                     a colour); file type; "-" otherwise
                            TARGET   0x%04x: the zone or group of an LED
                                     command, the id argument of a request;
                                     "-" otherwise
                            BODY     lowercase hex of the bytes after the
                                     message header (2 for commands, 5 for
                                     requests, 37 for files), "-" when none;
                                     a payload too short for its header is
                                     given whole, with SUBTYPE and TARGET "-"
                            A frame or transmission that cannot be decoded
                            logs "Invalid - - -".
  --firmware X.Y.Z          firmware version in the handshake answer
                            (default 4.2.7)
  --device-id TEXT          device id in the handshake answer, at most 24
                            bytes (default ORBLINE-SIM or GLOWMAST-SIM)
  --status N                device status in the handshake and the
                            heartbeats (default 1)
  --config FILE             the configuration text to answer with (default:
                            a small one for the model); an uploaded
                            configuration replaces it
  --heartbeat-ms N          heartbeat interval, 0 for none (default 1000)
  --event-ms N              send an event every N ms (default 0: none)
  --event-type N            the type of those events (default 256, custom);
                            their data starts with a 32-bit counter
  --module-ms N             send module data every N ms (default 0: none):
                            one 4-byte record, a 32-bit counter
  --module NAME|ID          the module of that data: a name, or its 16-bit id
                            as a number (default temp)
  --read-delay-ms N         wait N ms after each read (default 0)
  --read-delay-count N      wait only after the first N reads, then read at
                            once (default 0: after every read)
  --read-chunk N            read at most N bytes at a time (default 4096)
  --exit-after SECONDS      exit after this long (fractions allowed)
  --hangup-after N          exit once the Nth received transmission has been
                            logged and answered
  --help                    this text

Heartbeats, events and module data go out only while a host is attached:
from the first bytes it sends until it closes the terminal. Requests other
than the handshake (0) and the configuration (13) are answered without data;
unknown request types get no answer.
)";

// Defaults as in --help; parseOptions overwrites the fields it is given.
struct Options {
    std::string model = "orbline";
    std::string link;
    std::string logPath;
    HandshakeReply handshake;
    bool deviceIdGiven = false;
    std::string configPath;
    long heartbeatMs = 1000;
    long eventMs = 0;
    std::uint32_t eventType = kCustomEvent;
    long moduleMs = 0;
    std::string module = "temp";
    long readDelayMs = 0;
    long readDelayCount = 0;  // 0: every read
    long readChunk = 4096;
    std::optional<double> exitAfterSeconds;
    long hangupAfter = 0;
};

// Accepts only a non-negative whole number no larger than max, written in the whole text.
bool parseNumber(const char* text, unsigned long long max, unsigned long long& out) {
    // A leading '-' is refused, because strtoull would accept "-1" and wrap it to a huge value.
    if (text == nullptr || *text == '\0' || *text == '-') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    // Base 0 also accepts "0x10" as 16, and "010" as octal 8.
    const unsigned long long value = std::strtoull(text, &end, 0);
    // errno catches out-of-range input; *end catches trailing text such as "12ms".
    if (errno != 0 || *end != '\0' || value > max) {
        return false;
    }
    out = value;
    return true;
}

// max must fit T, since the cast does not check it; each caller passes a bound that fits.
template <typename T>
bool parseInto(const char* text, unsigned long long max, T& out) {
    unsigned long long value = 0;
    if (!parseNumber(text, max, value)) {
        return false;
    }
    out = static_cast<T>(value);
    return true;
}

bool parseFirmware(const std::string& text, HandshakeReply& reply) {
    std::uint8_t parts[3] = {0, 0, 0};
    std::istringstream in(text);
    std::string part;
    int n = 0;
    // An empty part, as in "4..7", fails because parseNumber rejects empty text.
    while (std::getline(in, part, '.')) {
        if (n == 3 || !parseInto(part.c_str(), 255, parts[n])) {
            return false;
        }
        ++n;
    }
    // reply is changed only on success, so a bad --firmware leaves the default in place.
    if (n != 3) {
        return false;
    }
    reply.major = parts[0];
    reply.minor = parts[1];
    reply.patch = parts[2];
    return true;
}

// Fills options; false with a message on standard error for bad ones.
bool parseOptions(int argc, char** argv, Options& o, bool& help) {
    // Values start at 1000 so they cannot clash with short-option characters, of which there are
    // none.
    enum : int {
        kModel = 1000,
        kLink,
        kLog,
        kFirmware,
        kDeviceId,
        kStatus,
        kConfig,
        kHeartbeat,
        kEventMs,
        kEventType,
        kModuleMs,
        kModule,
        kReadDelay,
        kReadDelayCount,
        kReadChunk,
        kExitAfter,
        kHangupAfter,
        kHelp,
    };
    static const option kLong[] = {
        {"model", required_argument, nullptr, kModel},
        {"link", required_argument, nullptr, kLink},
        {"log", required_argument, nullptr, kLog},
        {"firmware", required_argument, nullptr, kFirmware},
        {"device-id", required_argument, nullptr, kDeviceId},
        {"status", required_argument, nullptr, kStatus},
        {"config", required_argument, nullptr, kConfig},
        {"heartbeat-ms", required_argument, nullptr, kHeartbeat},
        {"event-ms", required_argument, nullptr, kEventMs},
        {"event-type", required_argument, nullptr, kEventType},
        {"module-ms", required_argument, nullptr, kModuleMs},
        {"module", required_argument, nullptr, kModule},
        {"read-delay-ms", required_argument, nullptr, kReadDelay},
        {"read-delay-count", required_argument, nullptr, kReadDelayCount},
        {"read-chunk", required_argument, nullptr, kReadChunk},
        {"exit-after", required_argument, nullptr, kExitAfter},
        {"hangup-after", required_argument, nullptr, kHangupAfter},
        {"help", no_argument, nullptr, kHelp},
        {nullptr, 0, nullptr, 0},
    };
    // One day in milliseconds: the upper bound for every interval and delay option.
    constexpr unsigned long long kMaxMs = 24ull * 3600 * 1000;
    // Stops getopt_long from printing its own messages; the default case reports unknown options
    // instead.
    opterr = 0;
    int c = 0;
    int index = 0;
    // The empty short-option string means that only long options are recognised.
    while ((c = getopt_long(argc, argv, "", kLong, &index)) != -1) {
        bool ok = true;
        switch (c) {
            case kModel:
                o.model = optarg;
                ok = o.model == "orbline" || o.model == "glowmast";
                break;
            case kLink:
                o.link = optarg;
                ok = !o.link.empty();
                break;
            case kLog:
                o.logPath = optarg;
                ok = !o.logPath.empty();
                break;
            case kFirmware:
                ok = parseFirmware(optarg, o.handshake);
                break;
            case kDeviceId:
                o.handshake.deviceId = optarg;
                o.deviceIdGiven = true;
                ok = o.handshake.deviceId.size() <= 24;
                break;
            case kStatus: {
                // Signed on the wire; 255 and -1 are the same byte.
                char* end = nullptr;
                const long v = std::strtol(optarg, &end, 0);
                // Example: "-1" and "255" both become the byte 0xFF; "256" and "-129" are refused.
                ok = *optarg != '\0' && *end == '\0' && v >= -128 && v <= 255;
                o.handshake.status = static_cast<std::int8_t>(static_cast<std::uint8_t>(v));
                break;
            }
            case kConfig:
                o.configPath = optarg;
                break;
            case kHeartbeat:
                ok = parseInto(optarg, kMaxMs, o.heartbeatMs);
                break;
            case kEventMs:
                ok = parseInto(optarg, kMaxMs, o.eventMs);
                break;
            case kEventType:
                ok = parseInto(optarg, 0xFFFFFFFFull, o.eventType);
                break;
            case kModuleMs:
                ok = parseInto(optarg, kMaxMs, o.moduleMs);
                break;
            case kModule:
                o.module = optarg;
                ok = !o.module.empty();
                break;
            case kReadDelay:
                ok = parseInto(optarg, kMaxMs, o.readDelayMs);
                break;
            case kReadDelayCount:
                // A bound of 2^30 keeps the count well inside long.
                ok = parseInto(optarg, 1u << 30, o.readDelayCount);
                break;
            case kReadChunk:
                // A zero chunk would make read return zero and be taken for a hang-up, so zero is
                // refused.
                ok = parseInto(optarg, 1u << 20, o.readChunk) && o.readChunk > 0;
                break;
            case kExitAfter: {
                char* end = nullptr;
                const double v = std::strtod(optarg, &end);
                // "0" is allowed and makes run stop on its first check; infinity, NaN, negatives
                // and values of a million seconds or more are refused.
                ok = *optarg != '\0' && *end == '\0' && std::isfinite(v) && v >= 0 && v < 1e6;
                o.exitAfterSeconds = v;
                break;
            }
            case kHangupAfter:
                ok = parseInto(optarg, 1u << 30, o.hangupAfter) && o.hangupAfter > 0;
                break;
            case kHelp:
                help = true;
                break;
            // getopt_long returns '?' for an unknown option or a missing argument; optind has then
            // moved past the offending word.
            default:
                std::fprintf(stderr, "pelix-simulator: unknown option or missing value: %s\n",
                             argv[optind - 1]);
                return false;
        }
        // index names the long option just matched, so the message names the option whose value
        // was bad.
        if (!ok) {
            std::fprintf(stderr, "pelix-simulator: bad value for --%s: %s\n", kLong[index].name,
                         optarg != nullptr ? optarg : "");
            return false;
        }
    }
    // Any word that is not an option is refused, since the simulator takes none.
    if (optind < argc) {
        std::fprintf(stderr, "pelix-simulator: unexpected argument: %s\n", argv[optind]);
        return false;
    }
    // Done after the loop, so --model and --device-id may come in either order.
    if (!o.deviceIdGiven) {
        o.handshake.deviceId = o.model == "glowmast" ? "GLOWMAST-SIM" : "ORBLINE-SIM";
    }
    return true;
}

// Little-endian: the bytes 0x34 0x12 give 0x1234. The caller checks that two bytes are there.
std::uint16_t u16At(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t u32At(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Little-endian, the inverse of u32At: 1 becomes 01 00 00 00.
Bytes u32Bytes(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// Example: the bytes 0xab 0x01 give "ab01"; an empty range gives "-", as the BODY column requires.
std::string hex(Bytes::const_iterator from, Bytes::const_iterator to) {
    if (from >= to) {
        return "-";
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(static_cast<std::size_t>(to - from) * 2);
    for (auto it = from; it != to; ++it) {
        out += kDigits[*it >> 4];
        out += kDigits[*it & 0x0F];
    }
    return out;
}

// An 8-byte buffer holds the seven characters of "0x" plus four digits and its terminator, enough
// for any 16-bit id.
std::string target(std::uint16_t id) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04x", id);
    return buf;
}

// TYPE SUBTYPE TARGET BODY, as --help describes it.
std::string describe(const HostMessage& m) {
    // Indexed by the transmission type number; a number past the table is printed as the number
    // itself.
    static const char* const kTypes[] = {"Request", "Response", "Event",
                                         "Command", "File",     "ModuleData"};
    const auto type = static_cast<std::uint8_t>(m.type);
    const std::string name = type < std::size(kTypes) ? kTypes[type] : std::to_string(type);
    const Bytes& p = m.payload;
    std::string subtype = "-";
    std::string tgt = "-";
    // Stays 0 when the payload is shorter than its header, so the whole payload is printed as BODY
    // with SUBTYPE and TARGET left as "-".
    std::size_t headerSize = 0;
    switch (m.type) {
        case TransmissionType::Command:
            if (p.size() >= kCommandHeader) {
                headerSize = kCommandHeader;
                subtype = std::to_string(p[0]) + "." + std::to_string(p[1]);
                // The target is the 16-bit value right after the two-byte header, and only for LED
                // commands with at least two more bytes.
                if (p[0] == kLedCommand && p.size() >= kCommandHeader + 2) {
                    tgt = target(u16At(p, kCommandHeader));
                }
            }
            break;
        case TransmissionType::Request:
            if (p.size() >= kRequestHeader) {
                headerSize = kRequestHeader;
                subtype = std::to_string(p[0]);
                // Only the request types from ModuleStatus through LEDZoneStatus carry an id
                // argument, read after the 5-byte header.
                const bool hasId = p[0] >= static_cast<std::uint8_t>(RequestType::ModuleStatus) &&
                                   p[0] <= static_cast<std::uint8_t>(RequestType::LEDZoneStatus);
                if (hasId && p.size() >= kRequestHeader + 2) {
                    tgt = target(u16At(p, kRequestHeader));
                }
            }
            break;
        case TransmissionType::File:
            // A file's SUBTYPE is its first byte; its body is whatever follows the 37-byte header.
            if (p.size() >= kFileHeader) {
                headerSize = kFileHeader;
                subtype = std::to_string(p[0]);
            }
            break;
        default:
            break;
    }
    return name + " " + subtype + " " + tgt + " " +
           hex(p.begin() + static_cast<std::ptrdiff_t>(headerSize), p.end());
}

// The device: what it answers to each transmission, and what it sends on
// its timers. Knows nothing of the terminal.
class Device {
  public:
    // Keeps a reference to options, which must outlive the device; config is the text answered
    // until an upload replaces it.
    Device(const Options& options, std::string config, std::uint16_t moduleId)
        : options_(options), config_(std::move(config)), moduleId_(moduleId) {}

    // The answers to one received transmission (possibly none).
    std::vector<Bytes> receive(const HostMessage& m) {
        // Requests are answered and files stored; every other type, and any request asRequest
        // cannot read, yields no answer.
        std::vector<Bytes> out;
        if (m.type == TransmissionType::Request) {
            const auto request = pelix::test::asRequest(m);
            if (request) {
                answer(*request, out);
            }
        } else if (m.type == TransmissionType::File) {
            store(m.payload);
        }
        return out;
    }

    Bytes heartbeat() const {
        // The same status byte as the handshake, followed by 1, 1, 0.
        const auto status = static_cast<std::uint8_t>(options_.handshake.status);
        return pelix::test::encodeTransmission(
            TransmissionType::Event, pelix::test::eventPayload(kHeartbeatEvent, {status, 1, 1, 0}));
    }

    // Each event's data is a 32-bit counter starting at 0, advanced only when an event is built.
    Bytes event() {
        return pelix::test::encodeTransmission(
            TransmissionType::Event,
            pelix::test::eventPayload(options_.eventType, u32Bytes(eventCount_++)));
    }

    // A single record for moduleId_ whose value is its own counter, starting at 0.
    Bytes moduleData() {
        return pelix::test::encodeTransmission(
            TransmissionType::ModuleData,
            pelix::test::moduleDataPayload({{moduleId_, u32Bytes(moduleCount_++)}}));
    }

  private:
    // Handshakes carry handshakeData and ConfigFull carries the stored text; other types up to
    // ConfigFull get a response with empty data.
    void answer(const pelix::test::HostRequest& request, std::vector<Bytes>& out) const {
        const auto type = static_cast<std::uint8_t>(request.type);
        Bytes data;
        if (request.type == RequestType::Handshake) {
            data = pelix::test::handshakeData(options_.handshake);
        } else if (request.type == RequestType::ConfigFull) {
            data.assign(config_.begin(), config_.end());
        } else if (type > static_cast<std::uint8_t>(RequestType::ConfigFull)) {
            return;
        }
        out.push_back(pelix::test::encodeTransmission(
            TransmissionType::Response, pelix::test::responsePayload(type, request.id, data)));
    }

    // An uploaded configuration replaces the one answered with.
    void store(const Bytes& p) {
        if (p.size() < kFileHeader || p[0] != kSendConfigFile) {
            return;
        }
        // The declared length is the little-endian 32-bit value in bytes 1 to 4.
        const std::size_t declared = u32At(p, 1);
        const std::size_t present = p.size() - kFileHeader;
        if (declared != present) {
            std::fprintf(stderr, "pelix-simulator: configuration file says %zu bytes, holds %zu\n",
                         declared, present);
        }
        // Takes the smallest of the three, so a mismatch is only warned about. Example: declared
        // 10 with 8 bytes present stores 8; anything longer is cut to 4079.
        const std::size_t n = std::min({declared, present, kMaxConfigText});
        config_.assign(p.begin() + kFileHeader,
                       p.begin() + static_cast<std::ptrdiff_t>(kFileHeader + n));
    }

    const Options& options_;
    std::string config_;
    std::uint16_t moduleId_;
    std::uint32_t eventCount_ = 0;
    std::uint32_t moduleCount_ = 0;
};

// Written by onSignal and polled by Simulator::run and writeAll; this is how a signal reaches the
// poll loop.
int gSignalPipe[2] = {-1, -1};

// Writes one byte and does nothing else, so the poll loop handles the signal outside the handler.
extern "C" void onSignal(int) {
    // errno is saved and restored so the interrupted code does not see the value write leaves
    // behind.
    const int saved = errno;
    const char byte = 1;
    (void)!write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

bool installSignals() {
    if (pipe(gSignalPipe) != 0) {
        return false;
    }
    for (int fd : gSignalPipe) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        // Non-blocking, so the handler never blocks when the pipe is full; any byte already
        // waiting wakes the loop anyway.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) {
        if (sigaction(s, &sa, nullptr) != 0) {
            return false;
        }
    }
    // Writing after the host has closed then gives an error, which writeAll treats as a hang-up,
    // instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
    return true;
}

// The pseudo-terminal, its link and the poll loop.
class Simulator {
  public:
    // Holds references to options and device, which main keeps alive longer than the simulator.
    Simulator(const Options& options, Device& device, std::FILE* log)
        : options_(options), device_(device), log_(log) {}

    // Drain comes first, while the terminal is still open, so the host can still read the last
    // answers.
    ~Simulator() {
        drain();
        if (linked_) {
            // Only our own link goes: something else may have replaced it.
            char buf[4096];
            // readlink does not terminate the string, so n gives the length.
            const ssize_t n = readlink(options_.link.c_str(), buf, sizeof buf - 1);
            if (n >= 0 && std::string(buf, static_cast<std::size_t>(n)) == slavePath_) {
                unlink(options_.link.c_str());
            }
        }
        if (master_ >= 0) {
            close(master_);
        }
    }

    // The master is non-blocking, so reads and writes return EAGAIN instead of stalling the single
    // loop.
    bool open() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            return fail("cannot create a pseudo-terminal");
        }
        const char* name = ptsname(master_);
        if (name == nullptr) {
            return fail("no slave path");
        }
        slavePath_ = name;
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        // Raw on both ends; the slave keeps its settings for the host's open.
        if (!makeRaw(master_)) {
            return fail("cannot set raw mode");
        }
        // The slave is opened once just to set raw mode, since those settings stay on the terminal
        // after this close.
        const int slave = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY);
        if (slave < 0 || !makeRaw(slave)) {
            return fail("cannot set raw mode on the slave");
        }
        close(slave);
        if (!options_.link.empty() && !makeLink()) {
            return false;
        }
        // Printed only after the link is made, so whoever reads the first line can use the link at
        // once.
        std::printf("%s\n", slavePath_.c_str());
        std::fflush(stdout);
        return true;
    }

    // False when the loop itself failed.
    bool run() {
        // Timers and the deadline count from here, so the first heartbeat is due one period after
        // the start.
        const auto start = Clock::now();
        if (options_.exitAfterSeconds) {
            deadline_ = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(*options_.exitAfterSeconds));
        }
        Timer heartbeat{options_.heartbeatMs, start};
        Timer event{options_.eventMs, start};
        Timer module{options_.moduleMs, start};
        // Reading resumes at readAt; before then the master is not polled, which is how the read
        // delay applies.
        Clock::time_point readAt = start;
        long reads = 0;

        while (!stop_) {
            auto now = Clock::now();
            if (deadline_ && now >= *deadline_) {
                break;
            }
            // Counters advance only for what goes out.
            auto hostThere = [this] { return hostActive_ && !hungUp_ && !stop_; };
            // due comes first and moves the timer on even with no host attached; only the device's
            // counters wait for a host.
            if (heartbeat.due(now) && hostThere()) {
                writeAll(device_.heartbeat());
            }
            if (event.due(now) && hostThere()) {
                writeAll(device_.event());
            }
            if (module.due(now) && hostThere()) {
                writeAll(device_.moduleData());
            }
            // writeAll may have set stop_ (hang-up count, signal or deadline during a blocked
            // write).
            if (stop_) {
                break;
            }

            // The earliest of the deadline, the timers, the end of a read delay and the next
            // hang-up probe; with none of them poll waits with no time-out.
            std::optional<Clock::time_point> wake = deadline_;
            auto earliest = [&wake](std::optional<Clock::time_point> t) {
                if (t && (!wake || *t < *wake)) {
                    wake = t;
                }
            };
            earliest(heartbeat.next());
            earliest(event.next());
            earliest(module.next());
            // Reading stops while hung up, since the master then reports POLLHUP at once and the
            // loop would spin.
            const bool reading = !hungUp_ && now >= readAt;
            if (!hungUp_ && !reading) {
                earliest(readAt);
            }
            if (hungUp_) {
                earliest(now + kHangupProbe);
            }

            pollfd fds[2] = {{gSignalPipe[0], POLLIN, 0}, {master_, POLLIN, 0}};
            // When not reading, only the signal pipe is polled.
            const int count = poll(fds, reading ? 2 : 1, timeoutMs(wake, now));
            if (count < 0 && errno != EINTR) {
                return fail("poll failed");
            }
            // Any event on the pipe ends the run; the byte in it is never read.
            if (fds[0].revents != 0) {
                break;  // a signal
            }
            if (reading && (fds[1].revents & POLLIN) != 0) {
                readOnce();
                ++reads;
                // Example: with --read-delay-count 3, reads 1 to 3 are each followed by the delay
                // and later reads are not; 0 delays after every read.
                const bool delayed =
                    options_.readDelayCount == 0 || reads <= options_.readDelayCount;
                readAt =
                    Clock::now() + std::chrono::milliseconds(delayed ? options_.readDelayMs : 0);
            } else if (reading && (fds[1].revents & (POLLHUP | POLLERR)) != 0) {
                hangUp();
            }
            if (hungUp_) {
                // A new host's open clears the hang-up.
                pollfd probe{master_, POLLIN, 0};
                // A zero time-out makes this a check only; POLLHUP clears once a new host opens
                // the slave.
                if (poll(&probe, 1, 0) >= 0 && (probe.revents & POLLHUP) == 0) {
                    hungUp_ = false;
                }
            }
        }
        return true;
    }

  private:
    // Periodic firing measured from the steady clock; a period of 0 or less never fires.
    struct Timer {
        long periodMs;
        Clock::time_point at;
        Timer(long period, Clock::time_point start)
            : periodMs(period), at(start + std::chrono::milliseconds(period)) {}
        bool due(Clock::time_point now) {
            if (periodMs <= 0 || now < at) {
                return false;
            }
            at += std::chrono::milliseconds(periodMs);
            // Example: period 100, due at 1100, checked at 1350. at becomes 1200, which is still
            // in the past, so it moves to 1450 and fires once instead of three times.
            if (at <= now) {
                at = now + std::chrono::milliseconds(periodMs);  // after a stall: no burst
            }
            return true;
        }
        // Nothing when disabled, so a disabled timer adds no wake-up to the poll.
        std::optional<Clock::time_point> next() const {
            return periodMs > 0 ? std::optional<Clock::time_point>(at) : std::nullopt;
        }
    };

    static bool makeRaw(int fd) {
        termios t{};
        if (tcgetattr(fd, &t) != 0) {
            return false;
        }
        cfmakeraw(&t);
        return tcsetattr(fd, TCSANOW, &t) == 0;
    }

    // -1 is poll's wait with no time-out, used when nothing is scheduled.
    static int timeoutMs(std::optional<Clock::time_point> wake, Clock::time_point now) {
        if (!wake) {
            return -1;
        }
        if (*wake <= now) {
            return 0;
        }
        // Rounded up, so the loop does not wake just before a timer is due.
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(*wake - now).count();
        // Example: 1500 microseconds becomes 2 ms. The cap of 60 s keeps each single poll time-out
        // within that bound.
        return static_cast<int>(std::min<long long>((us + 999) / 1000, 60 * 1000));
    }

    // Reports errno as it stands when called, so it must come right after the failing call.
    bool fail(const char* what) {
        std::fprintf(stderr, "pelix-simulator: %s: %s\n", what, std::strerror(errno));
        return false;
    }

    bool makeLink() {
        struct stat st {};
        // An existing path is refused unless it is a symbolic link whose target no longer exists;
        // only such a link is removed and replaced.
        if (lstat(options_.link.c_str(), &st) == 0) {
            struct stat target {};
            // A dangling link is what a killed simulator leaves behind.
            if (!S_ISLNK(st.st_mode) || stat(options_.link.c_str(), &target) == 0) {
                std::fprintf(stderr, "pelix-simulator: %s exists\n", options_.link.c_str());
                return false;
            }
            unlink(options_.link.c_str());
        }
        if (symlink(slavePath_.c_str(), options_.link.c_str()) != 0) {
            return fail("cannot make the link");
        }
        linked_ = true;
        return true;
    }

    // Closing the terminal hangs the host's side up, and the hang-up throws
    // away what the host has not read yet: the last answers would be lost.
    // So give the host a moment to read them first.
    void drain() {
        // Skipped when the host is gone or never sent anything, since then there is nobody to
        // read.
        if (master_ < 0 || hungUp_ || !hostActive_) {
            return;
        }
        // Read-only and non-blocking: this descriptor only polls and never takes the host's bytes.
        const int fd = ::open(slavePath_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            return;
        }
        const auto until = Clock::now() + kDrainLimit;
        for (;;) {
            // Polling the host's side also moves bytes still on their way
            // into the queue it looks at.
            pollfd p{fd, POLLIN, 0};
            // Ends when nothing is left to read, when poll fails, or after kDrainLimit.
            if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0 || Clock::now() >= until) {
                break;
            }
            // Sleeps 5 ms between checks.
            poll(nullptr, 0, 5);
        }
        close(fd);
    }

    // Clearing hostActive_ stops timed output until the host sends bytes again.
    void hangUp() {
        hungUp_ = true;
        hostActive_ = false;
    }

    // Reads at most one chunk per call, so --read-chunk bounds how much arrives per read.
    void readOnce() {
        Bytes buf(static_cast<std::size_t>(options_.readChunk));
        const ssize_t n = read(master_, buf.data(), buf.size());
        // Nothing was there, or the read was interrupted; this is not a hang-up.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        }
        // The master returns EIO, or end of file, once no slave is open.
        if (n <= 0) {
            hangUp();  // EIO (or end of file) once the host has closed its side
            return;
        }
        // Any received bytes mark a host present, which is what starts heartbeats and timed
        // output.
        hostActive_ = true;
        // Fed frame by frame, so failures are logged in their place.
        const auto end = buf.begin() + n;
        // Stops at stop_, so bytes after the Nth transmission under --hangup-after are not
        // handled.
        for (auto from = buf.begin(); from != end && !stop_;) {
            // Cuts after each zero byte, the frame delimiter; each piece keeps its zero, and a
            // last piece without one is still fed to decoder_, which lives across reads.
            const auto to = std::find(from, end, std::uint8_t{0});
            const auto next = to == end ? end : to + 1;
            int errors = 0;
            std::vector<HostMessage> messages;
            // The errors count only this piece, so each "Invalid" line is logged where it occurred
            // among the decoded lines.
            decoder_.feed(Bytes(from, next), errors,
                          [&](HostMessage m) { messages.push_back(std::move(m)); });
            for (int i = 0; i < errors; ++i) {
                logLine("Invalid - - -");
            }
            for (const HostMessage& m : messages) {
                handle(m);
            }
            from = next;
        }
    }

    // Logs, then answers, then counts, so under --hangup-after the Nth transmission is both logged
    // and answered before the run stops.
    void handle(const HostMessage& m) {
        logLine(describe(m));
        for (const Bytes& answer : device_.receive(m)) {
            writeAll(answer);
        }
        // received_ counts only while --hangup-after is set, since the short-circuit skips the
        // increment otherwise.
        if (options_.hangupAfter > 0 && ++received_ >= options_.hangupAfter) {
            stop_ = true;
        }
    }

    // Flushed per line, so a reader of the log sees each line at once.
    void logLine(const std::string& line) {
        if (log_ != nullptr) {
            std::fprintf(log_, "%s\n", line.c_str());
            std::fflush(log_);
        }
    }

    // Waits while the host's input is full; a signal or the deadline ends
    // the wait (and the run).
    void writeAll(const Bytes& bytes) {
        // Loops over partial writes until every byte is out, or the wait is cut short.
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // Any error other than EAGAIN or EINTR, such as EIO after the host closed, ends the
            // write as a hang-up; the rest of the bytes are dropped.
            if (n < 0 && errno != EAGAIN) {
                hangUp();
                return;
            }
            // The signal pipe is polled too, so a signal can end a write that is blocked on a full
            // terminal.
            pollfd fds[2] = {{gSignalPipe[0], POLLIN, 0}, {master_, POLLOUT, 0}};
            const int count = poll(fds, 2, timeoutMs(deadline_, Clock::now()));
            // A zero count can only come from the deadline's time-out, because without a deadline
            // poll waits with no time-out.
            if (count == 0 || fds[0].revents != 0) {
                stop_ = true;
                return;
            }
            if ((fds[1].revents & (POLLHUP | POLLERR)) != 0) {
                hangUp();
                return;
            }
        }
    }

    // References to objects owned by main, which outlive the simulator.
    const Options& options_;
    Device& device_;
    std::FILE* log_;
    int master_ = -1;
    std::string slavePath_;
    bool linked_ = false;
    bool hungUp_ = false;
    bool hostActive_ = false;
    bool stop_ = false;
    long received_ = 0;
    std::optional<Clock::time_point> deadline_;
    // One decoder for the terminal's whole byte stream, so a frame split across two reads is
    // joined.
    TransmissionDecoder decoder_;
};

// Reads the bytes as they are, with no newline translation; nullopt only when the file cannot be
// opened.
std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A number from 0 to 0xFFFF is used as the id itself, so "42" gives 42; anything else, such as
// "temp", goes through IDCreator::createId.
std::uint16_t moduleId(const std::string& module) {
    std::uint16_t id = 0;
    if (parseInto(module.c_str(), 0xFFFF, id)) {
        return id;
    }
    return pelix::internal::IDCreator::createId(module);
}

}  // namespace

// Validates everything before creating the terminal, so bad options or files exit without leaving
// a terminal or a link behind.
int main(int argc, char** argv) {
    Options options;
    bool help = false;
    if (!parseOptions(argc, argv, options, help)) {
        std::fprintf(stderr, "Try pelix-simulator --help.\n");
        return kExitUsage;
    }
    // Checked after parsing, so --help alongside a bad option still exits with the usage status.
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }

    std::string config = options.model == "glowmast" ? kGlowmastConfig : kOrblineConfig;
    if (!options.configPath.empty()) {
        const auto text = readFile(options.configPath);
        if (!text) {
            std::fprintf(stderr, "pelix-simulator: cannot read %s\n", options.configPath.c_str());
            return kExitFailure;
        }
        // A longer text could not be answered in one response, so it is refused here instead of
        // being cut.
        if (text->size() > kMaxConfigText) {
            std::fprintf(stderr, "pelix-simulator: %s is over %zu bytes\n",
                         options.configPath.c_str(), kMaxConfigText);
            return kExitFailure;
        }
        config = *text;
    }

    std::FILE* log = nullptr;
    // "-" shares standard output, whose first line is already the terminal path.
    if (options.logPath == "-") {
        log = stdout;
    } else if (!options.logPath.empty()) {
        log = std::fopen(options.logPath.c_str(), "w");
        if (log == nullptr) {
            std::fprintf(stderr, "pelix-simulator: cannot write %s: %s\n", options.logPath.c_str(),
                         std::strerror(errno));
            return kExitFailure;
        }
    }
    // Installed before the terminal exists, so a signal at any later point ends the loop through
    // the pipe.
    if (!installSignals()) {
        std::fprintf(stderr, "pelix-simulator: cannot install signal handlers\n");
        return kExitFailure;
    }

    // Declared before the simulator, which refers to it, so the device outlives it.
    Device device(options, std::move(config), moduleId(options.module));
    int status = 0;
    {
        // Scoped so the destructor drains, removes the link and closes the terminal before the log
        // is closed.
        Simulator simulator(options, device, log);
        if (!simulator.open() || !simulator.run()) {
            status = kExitFailure;
        }
    }
    // Only a log this program opened is closed; standard output is left open.
    if (log != nullptr && log != stdout) {
        std::fclose(log);
    }
    return status;
}
