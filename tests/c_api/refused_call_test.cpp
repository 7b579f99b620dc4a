// A call of a destroyed device is refused (2) and runs nothing else,
// whichever C function makes it. The dependents of a device (direct-LED objects,
// managers, the C++ classes) call through the object's own handle record,
// which a destroy does not empty: here a module callback destroys its
// device and then calls through that record, while its pass keeps the
// object alive.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "c_api/Handles.hpp"
#include "foundation/IDCreator.hpp"
#include "pelix/pelix.h"
#include "support/PeerCodec.hpp"
#include "support/PeerSerialTable.hpp"

namespace refused_call_test {

using pelix::test::HandleOnPeer;

constexpr const char* kModule = "temp";
constexpr const char kConfig[] = "{\"zones\":[]}";

struct Case {
    const char* name;
    std::function<int(orb_base_t*)> call;
};

class CallOfADestroyedDevice : public ::testing::TestWithParam<Case> {};

INSTANTIATE_TEST_SUITE_P(
    Calls, CallOfADestroyedDevice,
    ::testing::Values(Case{"Command",
                           [](orb_base_t* h) {
                               return int(pelix_SetColor(h, "strip", {1, 2, 3}));
                           }},
                      Case{"ConfigRequest",
                           [](orb_base_t* h) {
                               char* text = nullptr;
                               const int result = pelix_RequestConfigAlloc(h, &text, 100);
                               pelix_FreeString(text);
                               return result;
                           }},
                      Case{"ConfigUpload",
                           [](orb_base_t* h) {
                               return int(pelix_ApplyConfig(h, kConfig, std::strlen(kConfig)));
                           }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(CallOfADestroyedDevice, AnswersTwoAndRunsNothingElse) {
    HandleOnPeer device(pelix_CreateOrbline);
    ASSERT_EQ(device.connect(), PELIX_OK);
    struct Seen {
        orb_base_t* handle = nullptr;
        orb_base_t* own = nullptr;
        const Case* c = nullptr;
        int result = -1;
    } seen;
    seen.handle = &device.handle;
    seen.own = pelix_c_sdk::internal::internalOf(&device.handle)->OwnHandle();
    seen.c = &GetParam();
    ASSERT_EQ(pelix_RegisterModule(
                  &device.handle, kModule,
                  [](const char*, const std::uint8_t*, std::size_t, void* user) {
                      auto& s = *static_cast<Seen*>(user);
                      pelix_DestroyOrbline(s.handle);
                      s.result = s.c->call(s.own);
                  },
                  &seen),
              PELIX_OK);
    const std::uint16_t id = pelix::internal::IDCreator::createId(kModule);
    device.peer.sendModuleData(pelix::test::moduleDataPayload({{id, {1, 2}}}));
    ASSERT_TRUE(device.peer.flush());
    EXPECT_EQ(pelix_PollModules(&device.handle), PELIX_OK);
    EXPECT_EQ(seen.result, PELIX_ERR_INVALID_HANDLE) << "refused, and nothing else run";
    EXPECT_EQ(device.handle.internal, nullptr);
}

}  // namespace refused_call_test
