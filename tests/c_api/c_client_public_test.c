/* A C application of the shared library: it creates a handle, connects it
   to a tiny device on a thread (over a byte-stream table of its own, or over
   a pseudo-terminal by path), reads events by callback and by query, and
   disconnects. The device is the shared far end of tests/support. */
#define _XOPEN_SOURCE 600

#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "pelix/pelix.h"
#include "support/FarEnd.h"

/* What the event callback saw. */
typedef struct Seen {
    pthread_mutex_t mutex;
    int count;
    int types[4];
    char texts[4][16];
} Seen;

static void on_event(pelix_event* event, void* user) {
    Seen* seen = (Seen*)user;
    pthread_mutex_lock(&seen->mutex);
    if (seen->count < 4) {
        seen->types[seen->count] = event->type;
        snprintf(seen->texts[seen->count], sizeof seen->texts[0], "%s",
                 event->extra_message != NULL ? event->extra_message : "");
        seen->count++;
    }
    pthread_mutex_unlock(&seen->mutex);
}

static int seen_count(Seen* seen) {
    pthread_mutex_lock(&seen->mutex);
    const int count = seen->count;
    pthread_mutex_unlock(&seen->mutex);
    return count;
}

static int fail(char* error, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(error, size, format, args);
    va_end(args);
    return 0;
}

#define CHECK(cond)                                                   \
    do {                                                              \
        if (!(cond)) {                                                \
            return fail(error, size, "line %d: %s", __LINE__, #cond); \
        }                                                             \
    } while (0)

static void init_seen(Seen* seen) {
    memset(seen, 0, sizeof *seen);
    pthread_mutex_init(&seen->mutex, NULL);
}

/* On a connected handle: events by callback, list, latest and text. */
static int read_events(orb_base_t* handle, far_end* device, Seen* seen, char* error, size_t size) {
    CHECK(pelix_IsConnected(handle));
    CHECK(pelix_GetDeviceHealth(handle) == PELIX_STATUS_ACTIVE);
    const uint8_t heartbeat[] = {1, 1, 1, 0};
    const uint8_t entity[] = {0x34, 0x12};
    far_end_send_event(device, PELIX_EVENT_HEARTBEAT, heartbeat, sizeof heartbeat, "hb");
    far_end_send_event(device, PELIX_EVENT_REGISTERED_ENTITY, entity, sizeof entity, NULL);
    for (int i = 0; i < 500 && seen_count(seen) < 2; ++i) {
        const struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
    CHECK(seen_count(seen) == 2);
    CHECK(seen->types[0] == PELIX_EVENT_HEARTBEAT && strcmp(seen->texts[0], "hb") == 0);
    CHECK(seen->types[1] == PELIX_EVENT_REGISTERED_ENTITY && seen->texts[1][0] == '\0');

    pelix_event events[4];
    int count = -1;
    CHECK(pelix_GetEvents(handle, events, 4, &count) == PELIX_OK);
    CHECK(count == 2);
    CHECK(events[0].data.heartbeat.status == 1 && events[0].data.heartbeat.enabled == 1);
    CHECK(events[1].data.registered.id == 4660);
    char line[96];
    const char* expected = "Event: HeartBeat status=Active enabled=1 usb=1 can=0 extra=\"hb\"";
    CHECK(pelix_snprintf_event(line, sizeof line, &events[0]) == (int)strlen(expected));
    CHECK(strcmp(line, expected) == 0);

    pelix_event latest;
    CHECK(pelix_GetLatestEvent(handle, &latest) == PELIX_OK);
    CHECK(latest.type == PELIX_EVENT_REGISTERED_ENTITY && latest.extra_message == NULL);
    const pelix_connection_status status = pelix_GetCurrentStatus(handle);
    CHECK(status.connected && !status.enabled);
    return 1;
}

/* 1 when every step behaved; else 0 with the failed step in error. */
int pelix_c_client_run(char* error, size_t size);
int pelix_c_client_run_pty(char* error, size_t size);

/* Over the far end's table, which the library closes once. */
static int run_over_table(far_end* device, Seen* seen, char* error, size_t size) {
    CHECK(strcmp(pelix_GetVersion(), "4.2.0") == 0);
    orb_base_t handle = {0};
    CHECK(pelix_CreateOrbline(&handle) == PELIX_OK);
    CHECK(pelix_AddEventHandler(&handle, on_event, seen) == PELIX_OK);
    CHECK(!pelix_IsConnected(&handle));

    pelix_serial_io io = far_end_table(device);
    CHECK(pelix_ConnectIO_internal(&handle, &io) == PELIX_OK);
    if (!read_events(&handle, device, seen, error, size)) {
        return 0;
    }

    CHECK(pelix_Disconnect(&handle) == PELIX_OK);
    CHECK(far_end_closes(device) == 1);
    CHECK(!pelix_IsConnected(&handle));
    pelix_DestroyOrbline(&handle);
    CHECK(handle.internal == NULL && handle.vtable == NULL);
    CHECK(far_end_closes(device) == 1);

    orb_base_t* allocated = NULL;
    CHECK(pelix_CreateGlowmastAlloc(&allocated) == PELIX_OK && allocated != NULL);
    pelix_DestroyGlowmastAlloc(allocated);
    return 1;
}

int pelix_c_client_run(char* error, size_t size) {
    static Seen seen;
    init_seen(&seen);
    far_end* device = far_end_start(4);
    CHECK(device != NULL);
    const int ok = run_over_table(device, &seen, error, size);
    if (ok) {
        far_end_stop(device); /* a failed run may leave a handle holding its table */
    }
    return ok;
}

int pelix_c_client_run_pty(char* error, size_t size) {
    static Seen seen;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    CHECK(master >= 0);
    CHECK(grantpt(master) == 0 && unlockpt(master) == 0);
    char path[128];
    snprintf(path, sizeof path, "%s", ptsname(master));
    /* Held open so the terminal stays while the port opens and closes it. */
    const int slave = open(path, O_RDWR | O_NOCTTY);
    CHECK(slave >= 0);
    init_seen(&seen);
    far_end* device = far_end_start_pty(master, 4);
    CHECK(device != NULL);

    orb_base_t handle = {0};
    CHECK(pelix_CreateGlowmast(&handle) == PELIX_OK);
    CHECK(pelix_AddEventHandler(&handle, on_event, &seen) == PELIX_OK);
    CHECK(pelix_ConnectWithBaud(&handle, path, 230400) == PELIX_OK);
    const int ok = read_events(&handle, device, &seen, error, size);
    pelix_DestroyGlowmast(&handle);
    far_end_stop(device);
    close(slave);
    close(master);
    return ok;
}
