// Fetching and uploading a device's configuration through a C handle,
// connected over a byte-stream table to the test peer.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "c_api/DeviceInternal.hpp"
#include "pelix/pelix.h"
#include "support/LogCapture.hpp"
#include "support/PeerSerialTable.hpp"

namespace config_transfer_test {

using pelix::test::HandleOnPeer;
using pelix::test::RequestType;
using pelix::test::TransmissionType;
using pelix_c_sdk::internal::DeviceInternalBase;
using pelix_c_sdk::internal::DispatchFunction;
using pelix_c_sdk::internal::InternalEventHandler;

// What the peer keeps as its configuration: JSON with a NUL byte inside.
const std::string kStored("{\"team\":\"a\0b\"}", 14);

// Flushes the peer first so that every request sent so far has arrived, then counts the
// full-configuration requests the peer has seen since the link was made; tests compare this total
// with the number of fetch calls they made.
std::size_t ConfigRequests(HandleOnPeer& link) {
    EXPECT_TRUE(link.peer.flush());
    std::size_t n = 0;
    for (const auto& request : link.peer.requests()) {
        n += request.type == RequestType::ConfigFull ? 1 : 0;
    }
    return n;
}

// An object behind a handle that is no device base; claims to be connected
// and records uploads.
class ForeignDevice final : public DeviceInternalBase {
  public:
    // Every other override does nothing or answers a fixed value; IsConnected answers true so that
    // an upload gets past any connection check.
    void SetDispatchFunction(DispatchFunction) override {}
    void AddEventHandler(pelix_event_callback, void*) override {}
    void AddInternalEventHandler(std::shared_ptr<InternalEventHandler>) override {}
    bool IsConnected() const override { return true; }
    void Disconnect() override {}
    void NotifyConnectionState(const pelix::internal::DeviceLife::Pass&, bool) override {}
    std::optional<pelix::Event> GetLatestEvent() const override { return std::nullopt; }
    void GetDeviceHealth(pelix_status*) const override {}
    void GetConnectionStatus(bool*, bool*) const override {}
    // Only the length is kept; the bytes are never read, so a test can tell from the recorded
    // lengths alone whether and how often the C upload reached this object.
    void SendConfigurationInternal(const std::uint8_t*, std::uint32_t length) override {
        uploads.push_back(length);
    }
    void SetConnectionStateCallback(pelix_connection_state_callback, void*,
                                    std::shared_ptr<void>) override {}

    // Lengths of the uploads in call order, one entry per SendConfigurationInternal call.
    std::vector<std::uint32_t> uploads;
};

// One test parameter: a printable name and the create function HandleOnPeer uses to build the
// handle.
struct Model {
    const char* name;
    HandleOnPeer::CreateFunction create;
};

// Lets gtest print the parameter by its name in failure messages.
std::ostream& operator<<(std::ostream& out, const Model& model) {
    return out << model.name;
}

// Each test starts with a connected handle whose peer answers configuration requests with kStored.
class ConfigTransfer : public ::testing::TestWithParam<Model> {
  protected:
    void SetUp() override {
        ASSERT_EQ(link.connect(), PELIX_OK);
        link.peer.answerConfig(kStored);
    }

    // Built from the parameter's create function when the fixture is constructed, so it exists
    // before SetUp connects it.
    HandleOnPeer link{GetParam().create};
};

// Size query, too small, exact and larger buffers; every call a new request.
TEST_P(ConfigTransfer, FetchIntoACallersBuffer) {
    // 14 stored bytes plus the terminator, so needed is 15.
    const std::size_t needed = kStored.size() + 1;
    std::size_t size = 0;
    // A null buffer asks only for the size.
    EXPECT_EQ(pelix_RequestConfig(&link.handle, nullptr, &size, 3000), PELIX_OK);
    EXPECT_EQ(size, needed);

    struct Case {
        std::size_t size;
        pelix_error expected;
    };
    // 14 and 0 are too small; 15 and 23 both fit.
    const Case cases[] = {
        {needed - 1, PELIX_ERR_INVALID_ARGUMENT},
        {0, PELIX_ERR_INVALID_ARGUMENT},
        {needed, PELIX_OK},
        {needed + 8, PELIX_OK},
    };
    for (const Case& c : cases) {
        // Always 23 bytes of '#', larger than any accepted size, so a write past the terminator or
        // on failure would show.
        std::vector<char> buffer(needed + 8, '#');
        size = c.size;
        EXPECT_EQ(pelix_RequestConfig(&link.handle, buffer.data(), &size, 3000), c.expected)
            << c.size;
        // The needed size is reported back in every case, also when the buffer was too small.
        EXPECT_EQ(size, needed) << c.size;
        std::string expected(buffer.size(), '#');
        if (c.expected == PELIX_OK) {
            // On success exactly 15 bytes change: the text with its inner NUL, then the
            // terminator; everything after stays '#'.
            expected.replace(0, needed, kStored.c_str(), needed);
        }
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()), expected) << c.size;
    }
    // One size query plus four cases gives 5 requests: no answer is reused from an earlier call.
    EXPECT_EQ(ConfigRequests(link), 1 + std::size(cases));
}

TEST_P(ConfigTransfer, FetchIntoANewBlock) {
    char* text = nullptr;
    ASSERT_EQ(pelix_RequestConfigAlloc(&link.handle, &text, 3000), PELIX_OK);
    ASSERT_NE(text, nullptr);
    // Compares all 15 bytes, so the inner NUL and the terminator both count.
    EXPECT_EQ(std::memcmp(text, kStored.c_str(), kStored.size() + 1), 0);
    pelix_FreeString(text);
}

// A request that gets no answer, or that cannot be sent, touches nothing.
TEST_P(ConfigTransfer, FailedFetchAnswersFourAndTouchesNothing) {
    // Keeps each time-out's log line out of the test output.
    pelix::test::LogCapture log;  // each time-out logs a line
    // The peer now leaves configuration requests unanswered.
    link.peer.answerConfig(std::nullopt);
    char buffer[4] = {'#', '#', '#', '#'};
    std::size_t size = sizeof buffer;
    // A pointer to a local sentinel shows whether the alloc call wrote the out-parameter at all,
    // even with null.
    char sentinel = 0;
    char* text = &sentinel;
    EXPECT_EQ(pelix_RequestConfig(&link.handle, nullptr, &size, 100), PELIX_ERR_TIMEOUT);
    EXPECT_EQ(pelix_RequestConfig(&link.handle, buffer, &size, 100), PELIX_ERR_TIMEOUT);
    EXPECT_EQ(pelix_RequestConfigAlloc(&link.handle, &text, 100), PELIX_ERR_TIMEOUT);
    // All three timed-out calls did send their request.
    EXPECT_EQ(ConfigRequests(link), 3u);

    // Disconnected, the calls still answer a time-out even though the peer would now reply.
    ASSERT_EQ(pelix_Disconnect(&link.handle), PELIX_OK);
    link.peer.answerConfig(kStored);
    EXPECT_EQ(pelix_RequestConfig(&link.handle, buffer, &size, 100), PELIX_ERR_TIMEOUT);
    EXPECT_EQ(pelix_RequestConfigAlloc(&link.handle, &text, 100), PELIX_ERR_TIMEOUT);

    // Across all five failures the size, the buffer and the text pointer keep their values.
    EXPECT_EQ(size, sizeof buffer);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "####");
    EXPECT_EQ(text, &sentinel);
}

// The upload goes out unchanged (not checked as JSON, NUL bytes included) up
// to the largest text one transmission carries; past it nothing is sent,
// also for a length that a 32-bit count would cut to a small one.
TEST_P(ConfigTransfer, UploadSendsTheTextUpToOneTransmission) {
    // 4048 bytes with a NUL at index 1, so a sender that stopped at a NUL would send a single
    // byte.
    std::string large(4048, 'x');
    large[1] = '\0';
    struct Case {
        std::size_t length;
        pelix_error expected;
    };
    // 4047 is the largest accepted length; 2^32 + 1 would become 1 if cut to 32 bits; all rejected
    // lengths send nothing.
    const Case cases[] = {
        {1, PELIX_OK},
        {4047, PELIX_OK},
        {4048, PELIX_ERR_INVALID_ARGUMENT},
        {(std::size_t{1} << 32) + 1, PELIX_ERR_INVALID_ARGUMENT},
        {SIZE_MAX, PELIX_ERR_INVALID_ARGUMENT},
        {0, PELIX_ERR_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        // The huge lengths pass large.data() too; they must be rejected before any byte is read.
        EXPECT_EQ(pelix_ApplyConfig(&link.handle, large.data(), c.length), c.expected) << c.length;
        const auto sent = link.sent();
        if (c.expected != PELIX_OK) {
            EXPECT_TRUE(sent.empty()) << c.length;
            continue;
        }
        // Each accepted case expects exactly its own single transmission.
        ASSERT_EQ(sent.size(), 1u) << c.length;
        EXPECT_EQ(sent[0].type, TransmissionType::File);
        // A 37-byte header precedes the text, so the 4047-byte case sends 4084 bytes.
        ASSERT_EQ(sent[0].payload.size(), 37 + c.length);
        EXPECT_EQ(sent[0].payload[0], 1) << "a configuration file";
        // The text follows the header byte for byte, the NUL at index 1 included.
        EXPECT_EQ(std::string(sent[0].payload.begin() + 37, sent[0].payload.end()),
                  large.substr(0, c.length));
    }
}

// Length 0 fails with the argument error even while disconnected, so arguments are checked before
// the connection.
TEST_P(ConfigTransfer, UploadNeedsAConnection) {
    ASSERT_EQ(pelix_Disconnect(&link.handle), PELIX_OK);
    EXPECT_EQ(pelix_ApplyConfig(&link.handle, "{}", 2), PELIX_ERR_NOT_CONNECTED);
    // Arguments are checked first.
    EXPECT_EQ(pelix_ApplyConfig(&link.handle, "{}", 0), PELIX_ERR_INVALID_ARGUMENT);
}

// Runs every ConfigTransfer test once per model, named after the model.
INSTANTIATE_TEST_SUITE_P(Models, ConfigTransfer,
                         ::testing::Values(Model{"Orbline", pelix_CreateOrbline},
                                           Model{"Glowmast", pelix_CreateGlowmast}),
                         [](const auto& info) { return std::string(info.param.name); });

// A null handle and a value-initialised one both fail every call.
TEST(ConfigTransferArguments, MissingPiecesAnswerOne) {
    std::size_t size = 0;
    char* text = nullptr;
    orb_base_t empty{};
    for (orb_base_t* handle : {static_cast<orb_base_t*>(nullptr), &empty}) {
        EXPECT_EQ(pelix_RequestConfig(handle, nullptr, &size, 10), PELIX_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(pelix_RequestConfigAlloc(handle, &text, 10), PELIX_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(pelix_ApplyConfig(handle, "{}", 2), PELIX_ERR_INVALID_ARGUMENT);
    }
    // The null out-pointers are rejected on a real handle before anything is sent.
    HandleOnPeer link(pelix_CreateOrbline);
    EXPECT_EQ(pelix_RequestConfig(&link.handle, nullptr, nullptr, 10), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pelix_RequestConfigAlloc(&link.handle, nullptr, 10), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pelix_ApplyConfig(&link.handle, nullptr, 2), PELIX_ERR_INVALID_ARGUMENT);
    // The failing calls leave the caller's variables as they were.
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(size, 0u);
}

// Fetching needs a device base behind the handle; uploading only the
// internal object's own operations.
TEST(ConfigTransferArguments, ObjectWithoutADeviceBase) {
    // Raw ownership: the test deletes it at the end, since no API call creates or frees this
    // handle.
    auto* foreign = new ForeignDevice;
    orb_base_t handle{};
    handle.internal = static_cast<DeviceInternalBase*>(foreign);
    std::size_t size = 0;
    char* text = nullptr;
    // Fetching rejects the object, yet the upload below reaches its SendConfigurationInternal with
    // length 2.
    EXPECT_EQ(pelix_RequestConfig(&handle, nullptr, &size, 10), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pelix_RequestConfigAlloc(&handle, &text, 10), PELIX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pelix_ApplyConfig(&handle, "{}", 2), PELIX_OK);
    EXPECT_EQ(foreign->uploads, std::vector<std::uint32_t>{2});
    delete foreign;
}

}  // namespace config_transfer_test
