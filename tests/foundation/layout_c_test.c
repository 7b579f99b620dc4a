/* The same layout, as a C11 compiler sees it. */
#include <stddef.h>

#include "pelix/pelix.h"

/* The event is 48 bytes, with its data union at offset 4, the error message pointer at 8 and
   extra_message at 40. A C program and the C++ library therefore agree on every field of a
   pelix_event. */
_Static_assert(sizeof(pelix_event) == 48, "pelix_event size");
_Static_assert(offsetof(pelix_event, data) == 4, "data offset");
_Static_assert(offsetof(pelix_event, data.error.msg) == 8, "msg offset");
_Static_assert(offsetof(pelix_event, extra_message) == 40, "extra_message offset");
_Static_assert(sizeof(pelix_connection_status) == 2, "pelix_connection_status size");
_Static_assert(sizeof(pelix_matrix_text_flags) == 1, "pelix_matrix_text_flags size");
_Static_assert(sizeof(pelix_color) == 3, "pelix_color size");
/* These checks scale with sizeof(void*), so they hold on 32-bit and 64-bit targets alike: the
   serial I/O table is five pointers wide, with user last. */
_Static_assert(sizeof(pelix_serial_io) == 5 * sizeof(void*), "pelix_serial_io size");
_Static_assert(offsetof(pelix_serial_io, user) == 4 * sizeof(void*), "user offset");
_Static_assert(sizeof(orb_base_t) == 2 * sizeof(void*), "orb_base_t size");
_Static_assert(sizeof(pelix_status) == 4, "pelix_status size");
/* The vtable pointer is the second of the two pointers in orb_base_t. */
_Static_assert(offsetof(orb_base_t, vtable) == sizeof(void*), "vtable offset");
_Static_assert(sizeof(orb_vtable_t) == 5 * sizeof(void*), "orb_vtable_t size");
_Static_assert(offsetof(orb_vtable_t, get_latest_data) == 2 * sizeof(void*),
               "get_latest_data offset");
_Static_assert(offsetof(orb_vtable_t, poll_modules) == 4 * sizeof(void*), "poll_modules offset");
_Static_assert(sizeof(pelix_serial_config) == 24, "pelix_serial_config size");
_Static_assert(offsetof(pelix_serial_config, reserved1) == 16, "reserved1 offset");

/* Returns 1 when a heartbeat status of -1 shows up as 0xFF in the first raw byte, so the status
   overlays the start of the union. It also checks that zero-initialising the event leaves
   extra_message null. */
int pelix_test_c_layout_ok(void) {
    pelix_event event = {0};
    event.data.heartbeat.status = -1;
    return event.data.raw[0] == 0xFF && event.extra_message == NULL;
}
