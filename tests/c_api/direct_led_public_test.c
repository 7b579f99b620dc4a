/* A C application that drives a device over its own byte-stream table: it
   sets a colour and streams two direct-LED frames. The far end of the table
   is a small device of this file's own, on its own thread: it answers the
   handshake and records every other transmission. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include "pelix/pelix.h"

#define CHECK(cond)          \
    do {                     \
        if (!(cond)) {       \
            return __LINE__; \
        }                    \
    } while (0)

enum { kRxCapacity = 16384, kMaxMessages = 8, kMaxPayload = 256 };

typedef struct Message {
    uint8_t type;
    uint8_t payload[kMaxPayload];
    size_t length;
} Message;

typedef struct Device {
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    pthread_t thread;
    uint8_t rx[kRxCapacity]; /* host bytes not yet looked at */
    size_t rxLength;
    pelix_serial_read_callback callback;
    void* context;
    int stopping;
    int closes;
    int errors;
    Message messages[kMaxMessages];
    int messageCount;
} Device;

/* ---- Framing, as the device sees it ---- */

static size_t cobs_encode(const uint8_t* in, size_t length, uint8_t* out) {
    size_t codeAt = 0;
    size_t n = 1;
    uint8_t code = 1;
    size_t i;
    for (i = 0; i < length; ++i) {
        if (in[i] == 0) {
            out[codeAt] = code;
            codeAt = n++;
            code = 1;
            continue;
        }
        out[n++] = in[i];
        if (++code == 0xFF) {
            out[codeAt] = code;
            codeAt = n++;
            code = 1;
        }
    }
    out[codeAt] = code;
    return n;
}

/* 0 for a malformed frame. */
static size_t cobs_decode(const uint8_t* in, size_t length, uint8_t* out, size_t capacity) {
    size_t i = 0;
    size_t n = 0;
    while (i < length) {
        const uint8_t code = in[i++];
        uint8_t j;
        if (code == 0) {
            return 0;
        }
        for (j = 1; j < code; ++j) {
            if (i >= length || n >= capacity) {
                return 0;
            }
            out[n++] = in[i++];
        }
        if (code < 0xFF && i < length) {
            if (n >= capacity) {
                return 0;
            }
            out[n++] = 0;
        }
    }
    return n;
}

static void put_u32(uint8_t* at, uint32_t v) {
    at[0] = (uint8_t)(v & 0xFF);
    at[1] = (uint8_t)((v >> 8) & 0xFF);
    at[2] = (uint8_t)((v >> 16) & 0xFF);
    at[3] = (uint8_t)(v >> 24);
}

/* Called on the device thread with the mutex held; unlocks around the
   delivery. */
static void answer_handshake(Device* device, const uint8_t* requestId) {
    uint8_t packet[4 + 12 + 60];
    uint8_t frame[sizeof packet + 4];
    uint8_t* transmission = packet + 4;
    uint8_t* payload = transmission + 12;
    size_t n;
    pelix_serial_read_callback callback = device->callback;
    void* context = device->context;

    memset(packet, 0, sizeof packet);
    packet[2] = (uint8_t)(12 + 60); /* packet 0, its data length */
    transmission[0] = 1;            /* Response */
    put_u32(transmission + 1, 60);
    transmission[5] = 1; /* one packet */
    transmission[8] = 4; /* protocol version */
    payload[0] = 0;      /* a handshake */
    memcpy(payload + 1, requestId, 4);
    payload[5] = 1; /* status: active */
    memcpy(payload + 5 + 28, "C-APP", 5);
    payload[5 + 52] = 4; /* firmware 4.0.0 */
    n = cobs_encode(packet, sizeof packet, frame);
    frame[n++] = 0;

    if (callback != NULL) {
        pthread_mutex_unlock(&device->mutex);
        callback(frame, n, context);
        pthread_mutex_lock(&device->mutex);
    }
}

/* One COBS frame of the host: a single-packet transmission. */
static void handle_frame(Device* device, const uint8_t* frame, size_t length) {
    uint8_t packet[300];
    const size_t n = cobs_decode(frame, length, packet, sizeof packet);
    const uint8_t* transmission = packet + 4;
    uint32_t declared;
    if (n < 4 + 12 || packet[0] != 0 || packet[1] != 0 || packet[2] != n - 4) {
        ++device->errors;
        return;
    }
    declared = (uint32_t)transmission[1] | ((uint32_t)transmission[2] << 8) |
               ((uint32_t)transmission[3] << 16) | ((uint32_t)transmission[4] << 24);
    if (transmission[5] != 1 || transmission[6] != 0 || (transmission[7] & 0x80) != 0 ||
        transmission[8] != 4 || declared != n - 4 - 12 || declared > kMaxPayload) {
        ++device->errors; /* several packets or compressed: not expected here */
        return;
    }
    if (transmission[0] == 0 && declared >= 5 && transmission[12] == 0) {
        answer_handshake(device, transmission + 13);
        return;
    }
    if (device->messageCount < kMaxMessages) {
        Message* m = &device->messages[device->messageCount++];
        m->type = transmission[0];
        m->length = declared;
        memcpy(m->payload, transmission + 12, declared);
        pthread_cond_broadcast(&device->changed);
    }
}

static void* device_main(void* arg) {
    Device* device = (Device*)arg;
    pthread_mutex_lock(&device->mutex);
    while (!device->stopping) {
        uint8_t* end = memchr(device->rx, 0, device->rxLength);
        if (end == NULL) {
            pthread_cond_wait(&device->changed, &device->mutex);
            continue;
        }
        {
            uint8_t frame[600];
            const size_t length = (size_t)(end - device->rx);
            const size_t copied = length < sizeof frame ? length : sizeof frame;
            memcpy(frame, device->rx, copied);
            memmove(device->rx, end + 1, device->rxLength - length - 1);
            device->rxLength -= length + 1;
            if (copied < length) {
                ++device->errors;
            } else if (length > 0) {
                handle_frame(device, frame, length);
            }
        }
    }
    pthread_mutex_unlock(&device->mutex);
    return NULL;
}

/* ---- The table's slots ---- */

static void device_write(void* user, const uint8_t* data, size_t length) {
    Device* device = (Device*)user;
    pthread_mutex_lock(&device->mutex);
    if (device->rxLength + length <= sizeof device->rx) {
        memcpy(device->rx + device->rxLength, data, length);
        device->rxLength += length;
    } else {
        ++device->errors;
    }
    pthread_cond_broadcast(&device->changed);
    pthread_mutex_unlock(&device->mutex);
}

static void device_set_read_callback(void* user, pelix_serial_read_callback cb, void* ctx) {
    Device* device = (Device*)user;
    pthread_mutex_lock(&device->mutex);
    device->callback = cb;
    device->context = ctx;
    pthread_mutex_unlock(&device->mutex);
}

/* Ends the device thread, so no delivery outlives the close. */
static void device_close(void* user) {
    Device* device = (Device*)user;
    pthread_mutex_lock(&device->mutex);
    device->stopping = 1;
    device->callback = NULL;
    ++device->closes;
    pthread_cond_broadcast(&device->changed);
    pthread_mutex_unlock(&device->mutex);
    pthread_join(device->thread, NULL);
}

static int device_start(Device* device) {
    memset(device, 0, sizeof *device);
    if (pthread_mutex_init(&device->mutex, NULL) != 0) {
        return 0;
    }
    if (pthread_cond_init(&device->changed, NULL) != 0) {
        pthread_mutex_destroy(&device->mutex);
        return 0;
    }
    if (pthread_create(&device->thread, NULL, device_main, device) != 0) {
        pthread_cond_destroy(&device->changed);
        pthread_mutex_destroy(&device->mutex);
        return 0;
    }
    return 1;
}

static void device_free(Device* device) {
    pthread_cond_destroy(&device->changed);
    pthread_mutex_destroy(&device->mutex);
}

/* Waits up to 5 s for n recorded messages; whether they came. */
static int wait_for_messages(Device* device, int n) {
    struct timespec deadline;
    int ok;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 5;
    pthread_mutex_lock(&device->mutex);
    while (device->messageCount < n) {
        if (pthread_cond_timedwait(&device->changed, &device->mutex, &deadline) == ETIMEDOUT) {
            break;
        }
    }
    ok = device->messageCount >= n;
    pthread_mutex_unlock(&device->mutex);
    return ok;
}

static int payload_is(const Message* m, const uint8_t* expected, size_t length) {
    return m->type == 3 /* Command */ && m->length == length &&
           memcmp(m->payload, expected, length) == 0;
}

static Device g_device;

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
    Device* device = &g_device;
    pelix_serial_io io;
    orb_base_t handle;
    pelix_direct_led_impl* led = NULL;
    int result = 0;
    int closes;

    CHECK(device_start(device));
    memset(&io, 0, sizeof io);
    io.write_all = device_write;
    io.set_read_callback = device_set_read_callback;
    io.close = device_close;
    io.user = device;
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
    } else if (!wait_for_messages(device, 3)) {
        result = __LINE__;
    }
    pelix_DirectLEDDestroy(led);
    pelix_DestroyOrbline(&handle); /* closes the table once */
    closes = device->closes;
    if (closes == 0) {
        device_close(device); /* the library never took the table */
    }
    if (result != 0) {
        device_free(device);
        return result;
    }

    result = device->errors != 0                                          ? __LINE__
             : closes != 1                                                ? __LINE__
             : device->messageCount != 3                                  ? __LINE__
             : !payload_is(&device->messages[0], kColour, sizeof kColour) ? __LINE__
             : !payload_is(&device->messages[1], kFull, sizeof kFull)     ? __LINE__
             : !payload_is(&device->messages[2], kDelta, sizeof kDelta)   ? __LINE__
                                                                          : 0;
    device_free(device);
    return result;
}
