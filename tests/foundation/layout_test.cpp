/*
 * Pins the byte layout of the public C records with compile-time checks on sizes and member
 * offsets. It then confirms at run time that bit-field flags fill bits from the lowest up, and
 * that pelix_test_c_layout_ok, the check on the C side, agrees. A changed field order or width
 * fails the build before any test runs.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "pelix/pelix_types.h"

// The C records are shared with applications: their layout is the ABI.
static_assert(sizeof(pelix_event) == 48);
// The data union begins 4 bytes in, and error.msg and the heartbeat members both start at 8, so
// those variants overlay one another inside it.
static_assert(offsetof(pelix_event, data) == 4);
static_assert(offsetof(pelix_event, data.error.msg) == 8);
static_assert(offsetof(pelix_event, data.heartbeat.enabled) == 8);
static_assert(offsetof(pelix_event, data.heartbeat.usb) == 9);
static_assert(offsetof(pelix_event, data.heartbeat.can) == 10);
static_assert(offsetof(pelix_event, extra_message) == 40);
static_assert(sizeof(pelix_connection_status) == 2);
static_assert(sizeof(pelix_matrix_text_flags) == 1);
static_assert(sizeof(pelix_color) == 3);
// orb_base_t holds two pointers, and the next check places vtable second, one pointer in.
static_assert(sizeof(orb_base_t) == 2 * sizeof(void*));
static_assert(sizeof(pelix_status) == 4);
static_assert(offsetof(orb_base_t, vtable) == sizeof(void*));
static_assert(sizeof(orb_vtable_t) == 5 * sizeof(void*));
static_assert(offsetof(orb_vtable_t, get_latest_data) == 2 * sizeof(void*));
static_assert(offsetof(orb_vtable_t, poll_modules) == 4 * sizeof(void*));

extern "C" int pelix_test_c_layout_ok(void);

namespace {

// Setting flag0 and flag3 gives 0x09, which is bit 0 plus bit 3, so flagN is bit N counted from
// the least significant bit.
TEST(PublicRecords, FlagBitsArePositional) {
    pelix_matrix_text_flags flags{};
    flags.flag0 = 1;
    flags.flag3 = 1;
    unsigned char byte = 0;
    std::memcpy(&byte, &flags, 1);
    EXPECT_EQ(byte, 0x09);
}

// A result of 1 means the C compiler's view of the records matches the one asserted here.
TEST(PublicRecords, CLayoutAgrees) {
    EXPECT_EQ(pelix_test_c_layout_ok(), 1);
}

}  // namespace
