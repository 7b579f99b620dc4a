/* A C application that drives a device over its own byte-stream table: it
   sets a colour and streams two direct-LED frames. The far end of the table
   is the shared small device of tests/support, on its own thread: it answers
   the handshake and records every other transmission. */
#include <stdint.h>
#include <string.h>

#include "pelix/pelix.h"
#include "support/FarEnd.h"

#define CHECK(cond)          \
    do {                     \
        if (!(cond)) {       \
            return __LINE__; \
        }                    \
    } while (0)

static int payload_is(far_end* device, int i, const uint8_t* expected, size_t length) {
    uint8_t type;
    const uint8_t* payload;
    size_t n;
    return far_end_message(device, i, &type, &payload, &n) && type == 3 /* Command */ &&
           n == length && memcmp(payload, expected, length) == 0;
}

int pelix_test_c_direct_led_stream(void) {
    /* "zone1" travels as 4F 24. */
    static const uint8_t kColour[] = {0x01, 0x02, 0x4F, 0x24, 0x10, 0x20, 0x30};
    static const pelix_color kFirst[4] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    static const pelix_color kSecond[4] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 0xFF}};
    static const uint8_t kFull[] = {0x01, 0x0A, 0x4F, 0x24, 12, 0, 0x00, 1,  2, 3,
                                    4,    5,    6,    7,    8,  9, 10,   11, 12};
    static const uint8_t kDelta[] = {0x01, 0x0A, 0x4F, 0x24, 12, 0, 0x80, 0, 0,        0,
                                     0,    0,    0,    0,    0,  0, 0,    0, 12 ^ 0xFF};
    const pelix_color colour = {0x10, 0x20, 0x30};
    far_end* device = far_end_start(4);
    pelix_serial_io io;
    orb_base_t handle;
    pelix_direct_led_impl* led = NULL;
    int result = 0;
    int closes;

    CHECK(device != NULL);
    io = far_end_table(device);
    memset(&handle, 0, sizeof handle);

    if (pelix_CreateOrbline(&handle) != PELIX_OK) {
        result = __LINE__;
    } else if (pelix_ConnectIO_internal(&handle, &io) != PELIX_OK) {
        result = __LINE__; /* the failed handshake closed the table */
    } else if (pelix_SetColor(&handle, "zone1", colour) != PELIX_OK) {
        result = __LINE__;
    } else if (pelix_DirectLEDCreate(&handle, "zone1", 4, 0, &led) != PELIX_OK) {
        result = __LINE__;
    } else if (pelix_DirectLEDUpdate(led, kFirst, 4) != PELIX_OK ||
               pelix_DirectLEDUpdate(led, kSecond, 4) != PELIX_OK) {
        result = __LINE__;
    } else if (!far_end_wait_messages(device, 3, 5000)) {
        result = __LINE__;
    }
    pelix_DirectLEDDestroy(led);
    pelix_DestroyOrbline(&handle); /* closes the table once */
    closes = far_end_closes(device);
    if (result == 0) {
        result = far_end_errors(device) != 0                       ? __LINE__
                 : closes != 1                                     ? __LINE__
                 : far_end_message_count(device) != 3              ? __LINE__
                 : !payload_is(device, 0, kColour, sizeof kColour) ? __LINE__
                 : !payload_is(device, 1, kFull, sizeof kFull)     ? __LINE__
                 : !payload_is(device, 2, kDelta, sizeof kDelta)   ? __LINE__
                                                                   : 0;
    }
    far_end_stop(device);
    return result;
}
