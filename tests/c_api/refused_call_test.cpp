// A call of a destroyed device is refused (2) and runs nothing else,
// whichever C function makes it, before any check of the connection (which
// the destroy ended). The dependents of a device (direct-LED objects,
// managers, the C++ classes) call through the object's own handle record,
// which a destroy does not empty: here a module callback destroys its device,
// or waits until another thread's destroy has taken the link down, and then
// calls through that record, while its pass keeps the object alive.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>

#include "c_api/Handles.hpp"
#include "foundation/IDCreator.hpp"
#include "pelix/pelix.h"
#include "support/PeerCodec.hpp"
#include "support/PeerSerialTable.hpp"
#include "support/WaitUntil.hpp"

namespace refused_call_test {

using namespace std::chrono_literals;
using pelix::test::HandleOnPeer;
using pelix::test::waitUntil;

constexpr const char* kModule = "temp";
constexpr const char kConfig[] = "{\"zones\":[]}";

struct Case {
    const char* name;
    std::function<int(orb_base_t*)> call;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const std::uint8_t kFrame[] = {1, 2, 3};

const Case kCases[] = {
    {"Command",
     [](orb_base_t* h) {
         return int(pelix_SetColor(h, "strip", {1, 2, 3}));
     }},
    {"Text",
     [](orb_base_t* h) {
         return int(pelix_SetText(h, "strip", "hi", {1, 2, 3}, 0, 100, false));
     }},
    {"DirectBuffer",
     [](orb_base_t* h) {
         return int(pelix_UpdateDirectBuffer(h, "strip", kFrame, sizeof kFrame, false));
     }},
    {"ConfigRequest",
     [](orb_base_t* h) {
         char* text = nullptr;
         const int result = pelix_RequestConfigAlloc(h, &text, 100);
         pelix_FreeString(text);
         return result;
     }},
    {"ConfigUpload",
     [](orb_base_t* h) { return int(pelix_ApplyConfig(h, kConfig, std::strlen(kConfig))); }},
};

// Who destroys the device: the callback itself (the teardown then follows
// when the poll returns), or another thread, which takes the link down at
// once and then waits for the poll.
enum class Destroyer { ThisPass, AnotherThread };

class CallOfADestroyedDevice : public ::testing::TestWithParam<std::tuple<Case, Destroyer>> {};

INSTANTIATE_TEST_SUITE_P(Calls, CallOfADestroyedDevice,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Destroyer::ThisPass,
                                                              Destroyer::AnotherThread)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Destroyer::ThisPass
                                         ? "DestroyedByThisPass"
                                         : "DestroyedByAnotherThread");
                         });

TEST_P(CallOfADestroyedDevice, AnswersTwoAndRunsNothingElse) {
    HandleOnPeer device(pelix_CreateOrbline);
    ASSERT_EQ(device.connect(), PELIX_OK);
    struct Seen {
        orb_base_t* handle = nullptr;
        orb_base_t* own = nullptr;
        const Case* c = nullptr;
        Destroyer destroyer = Destroyer::ThisPass;
        std::thread other;
        bool linkDown = true;
        int result = -1;
    } seen;
    seen.handle = &device.handle;
    seen.own = pelix_c_sdk::internal::internalOf(&device.handle)->OwnHandle();
    seen.c = &std::get<0>(GetParam());
    seen.destroyer = std::get<1>(GetParam());
    ASSERT_EQ(pelix_RegisterModule(
                  &device.handle, kModule,
                  [](const char*, const std::uint8_t*, std::size_t, void* user) {
                      auto& s = *static_cast<Seen*>(user);
                      if (s.destroyer == Destroyer::ThisPass) {
                          pelix_DestroyOrbline(s.handle);
                      } else {
                          // It returns only once this poll has.
                          s.other = std::thread([&s] { pelix_DestroyOrbline(s.handle); });
                          s.linkDown = waitUntil([&s] { return !pelix_IsConnected(s.own); }, 10s);
                      }
                      s.result = s.c->call(s.own);
                  },
                  &seen),
              PELIX_OK);
    const std::uint16_t id = pelix::internal::IDCreator::createId(kModule);
    device.peer.sendModuleData(pelix::test::moduleDataPayload({{id, {1, 2}}}));
    ASSERT_TRUE(device.peer.flush());
    EXPECT_EQ(pelix_PollModules(&device.handle), PELIX_OK);
    if (seen.other.joinable()) {
        seen.other.join();
    }
    EXPECT_TRUE(seen.linkDown) << "the destroy took the link down";
    EXPECT_EQ(seen.result, PELIX_ERR_INVALID_HANDLE) << "refused, and nothing else run";
    EXPECT_EQ(device.handle.internal, nullptr);
    ASSERT_TRUE(device.peer.flush());
    EXPECT_TRUE(device.peer.messages().empty()) << "nothing sent";
}

}  // namespace refused_call_test
