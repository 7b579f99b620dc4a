/* A C application of the shared library: it creates a handle, connects it
   to a tiny device on a thread (over a byte-stream table of its own, or over
   a pseudo-terminal by path), reads events by callback and by query, and
   disconnects. */
#define _XOPEN_SOURCE 600

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "pelix/pelix.h"

enum { kBufferSize = 4096, kOutgoing = 8 };

/* The device end of the stream. Over a table, host writes are collected
   under the lock and answered on the device's own thread, never inside the
   write; over a pseudo-terminal the thread reads the master and writes its
   answers there. */
typedef struct Device {
    int masterFd; /* -1 over a table */
    pthread_mutex_t writeMutex;
    pthread_mutex_t mutex;
    pthread_cond_t wake;
    pthread_t thread;
    int stop;
    int closes;
    uint8_t fromHost[kBufferSize];
    size_t fromHostLength;
    uint8_t outgoing[kOutgoing][512];
    size_t outgoingLength[kOutgoing];
    int outgoingCount;
    pelix_serial_read_callback callback;
    void* context;
} Device;

static size_t cobs_encode(const uint8_t* in, size_t length, uint8_t* out) {
    size_t codeAt = 0;
    size_t n = 1;
    uint8_t code = 1;
    for (size_t i = 0; i < length; ++i) {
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
    out[n++] = 0;
    return n;
}

static size_t cobs_decode(const uint8_t* in, size_t length, uint8_t* out) {
    size_t i = 0;
    size_t n = 0;
    while (i < length) {
        const uint8_t code = in[i++];
        for (uint8_t j = 1; j < code && i < length; ++j) {
            out[n++] = in[i++];
        }
        if (code < 0xFF && i < length) {
            out[n++] = 0;
        }
    }
    return n;
}

/* One transmission in one packet (payloads up to 237 bytes), framed. */
static size_t frame_transmission(uint8_t type, const uint8_t* payload, size_t length,
                                 uint8_t* out) {
    uint8_t packet[253];
    memset(packet, 0, sizeof packet);
    packet[2] = (uint8_t)(12 + length); /* packet 0, body length */
    packet[4] = type;
    packet[5] = (uint8_t)(length & 0xFF);
    packet[6] = (uint8_t)(length >> 8);
    packet[9] = 1;  /* one packet */
    packet[12] = 4; /* protocol version */
    memcpy(packet + 16, payload, length);
    return cobs_encode(packet, 16 + length, out);
}

static void queue_outgoing(Device* device, const uint8_t* frame, size_t length) {
    pthread_mutex_lock(&device->mutex);
    if (device->outgoingCount < kOutgoing) {
        memcpy(device->outgoing[device->outgoingCount], frame, length);
        device->outgoingLength[device->outgoingCount++] = length;
    }
    pthread_cond_signal(&device->wake);
    pthread_mutex_unlock(&device->mutex);
}

/* Hands one frame to the host. */
static void deliver(Device* device, const uint8_t* frame, size_t length) {
    if (device->masterFd < 0) {
        queue_outgoing(device, frame, length);
        return;
    }
    pthread_mutex_lock(&device->writeMutex);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = write(device->masterFd, frame + done, length - done);
        if (n > 0) {
            done += (size_t)n;
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            break;
        }
    }
    pthread_mutex_unlock(&device->writeMutex);
}

static void send_event(Device* device, uint32_t type, const uint8_t* data, size_t dataLength,
                       const char* extra) {
    uint8_t payload[128];
    memset(payload, 0, sizeof payload);
    for (int i = 0; i < 4; ++i) {
        payload[i] = (uint8_t)(type >> (8 * i));
    }
    memcpy(payload + 4, data, dataLength);
    const size_t extraLength = extra != NULL ? strlen(extra) : 0;
    if (extraLength > 0) {
        memcpy(payload + 22, extra, extraLength);
    }
    uint8_t frame[300];
    deliver(device, frame, frame_transmission(2, payload, 22 + extraLength, frame));
}

/* Answers a handshake request found in one host frame. */
static void answer(Device* device, const uint8_t* frame, size_t length) {
    uint8_t packet[300];
    if (length > 256) {
        return;
    }
    const size_t n = cobs_decode(frame, length, packet);
    /* packet header 4 bytes, transmission header 12, then the request */
    if (n < 21 || packet[0] != 0 || packet[1] != 0 || packet[4] != 0 || packet[16] != 0) {
        return;
    }
    uint8_t response[60];
    memset(response, 0, sizeof response);
    response[0] = 0;                      /* handshake */
    memcpy(response + 1, packet + 17, 4); /* the request's id */
    response[5] = 1;                      /* status Active */
    memcpy(response + 5 + 28, "C-DEVICE", 8);
    response[5 + 52] = 4; /* firmware 4.1.0 */
    response[5 + 53] = 1;
    uint8_t out[300];
    deliver(device, out, frame_transmission(1, response, sizeof response, out));
}

/* Answers the whole frames among bytes, which end with a delimiter. */
static void answer_frames(Device* device, const uint8_t* bytes, size_t length) {
    size_t start = 0;
    for (size_t i = 0; i < length; ++i) {
        if (bytes[i] == 0) {
            answer(device, bytes + start, i - start);
            start = i + 1;
        }
    }
}

/* Over a pseudo-terminal: reads the master until stopped. */
static void* pty_main(void* arg) {
    Device* device = (Device*)arg;
    size_t length = 0;
    for (;;) {
        pthread_mutex_lock(&device->mutex);
        const int stop = device->stop;
        pthread_mutex_unlock(&device->mutex);
        if (stop) {
            break;
        }
        struct pollfd entry = {device->masterFd, POLLIN, 0};
        if (poll(&entry, 1, 20) <= 0 || (entry.revents & POLLIN) == 0) {
            continue;
        }
        const ssize_t n = read(device->masterFd, device->fromHost + length, kBufferSize - length);
        if (n <= 0) {
            continue;
        }
        length += (size_t)n;
        size_t whole = 0;
        for (size_t i = 0; i < length; ++i) {
            if (device->fromHost[i] == 0) {
                whole = i + 1;
            }
        }
        answer_frames(device, device->fromHost, whole);
        memmove(device->fromHost, device->fromHost + whole, length - whole);
        length -= whole;
        if (length == kBufferSize) {
            length = 0; /* no delimiter in a full buffer: drop it */
        }
    }
    return NULL;
}

static void* device_main(void* arg) {
    Device* device = (Device*)arg;
    uint8_t frames[kBufferSize];
    uint8_t outgoing[kOutgoing][512];
    size_t outgoingLength[kOutgoing];
    pthread_mutex_lock(&device->mutex);
    for (;;) {
        while (!device->stop && device->outgoingCount == 0 &&
               memchr(device->fromHost, 0, device->fromHostLength) == NULL) {
            pthread_cond_wait(&device->wake, &device->mutex);
        }
        if (device->stop) {
            break;
        }
        /* Take whole frames from the host and everything queued to send. */
        size_t taken = 0;
        const uint8_t* last = NULL;
        for (size_t i = 0; i < device->fromHostLength; ++i) {
            if (device->fromHost[i] == 0) {
                last = device->fromHost + i;
            }
        }
        if (last != NULL) {
            taken = (size_t)(last - device->fromHost) + 1;
            memcpy(frames, device->fromHost, taken);
            memmove(device->fromHost, device->fromHost + taken, device->fromHostLength - taken);
            device->fromHostLength -= taken;
        }
        const int count = device->outgoingCount;
        for (int i = 0; i < count; ++i) {
            memcpy(outgoing[i], device->outgoing[i], device->outgoingLength[i]);
            outgoingLength[i] = device->outgoingLength[i];
        }
        device->outgoingCount = 0;
        const pelix_serial_read_callback callback = device->callback;
        void* context = device->context;
        pthread_mutex_unlock(&device->mutex);

        answer_frames(device, frames, taken);
        for (int i = 0; i < count; ++i) {
            if (callback != NULL) {
                callback(outgoing[i], outgoingLength[i], context);
            }
        }
        pthread_mutex_lock(&device->mutex);
    }
    pthread_mutex_unlock(&device->mutex);
    return NULL;
}

static void device_write(void* user, const uint8_t* data, size_t length) {
    Device* device = (Device*)user;
    pthread_mutex_lock(&device->mutex);
    if (device->fromHostLength + length <= kBufferSize) {
        memcpy(device->fromHost + device->fromHostLength, data, length);
        device->fromHostLength += length;
    }
    pthread_cond_signal(&device->wake);
    pthread_mutex_unlock(&device->mutex);
}

static void device_set_read_callback(void* user, pelix_serial_read_callback cb, void* ctx) {
    Device* device = (Device*)user;
    pthread_mutex_lock(&device->mutex);
    device->callback = cb;
    device->context = ctx;
    pthread_mutex_unlock(&device->mutex);
}

static void device_close(void* user) {
    Device* device = (Device*)user;
    pthread_mutex_lock(&device->mutex);
    device->stop = 1;
    pthread_cond_signal(&device->wake);
    pthread_mutex_unlock(&device->mutex);
    pthread_join(device->thread, NULL);
    device->closes++;
}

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

static void init_device(Device* device, Seen* seen, int masterFd) {
    memset(device, 0, sizeof *device);
    memset(seen, 0, sizeof *seen);
    device->masterFd = masterFd;
    pthread_mutex_init(&device->mutex, NULL);
    pthread_mutex_init(&device->writeMutex, NULL);
    pthread_cond_init(&device->wake, NULL);
    pthread_mutex_init(&seen->mutex, NULL);
}

static void stop_device(Device* device) {
    pthread_mutex_lock(&device->mutex);
    device->stop = 1;
    pthread_cond_signal(&device->wake);
    pthread_mutex_unlock(&device->mutex);
    pthread_join(device->thread, NULL);
}

/* On a connected handle: events by callback, list, latest and text. */
static int read_events(orb_base_t* handle, Device* device, Seen* seen, char* error, size_t size) {
    CHECK(pelix_IsConnected(handle));
    CHECK(pelix_GetDeviceHealth(handle) == PELIX_STATUS_ACTIVE);
    const uint8_t heartbeat[] = {1, 1, 1, 0};
    const uint8_t entity[] = {0x34, 0x12};
    send_event(device, PELIX_EVENT_HEARTBEAT, heartbeat, sizeof heartbeat, "hb");
    send_event(device, PELIX_EVENT_REGISTERED_ENTITY, entity, sizeof entity, NULL);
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

int pelix_c_client_run(char* error, size_t size) {
    static Device device;
    static Seen seen;
    init_device(&device, &seen, -1);
    CHECK(pthread_create(&device.thread, NULL, device_main, &device) == 0);

    CHECK(strcmp(pelix_GetVersion(), "4.2.0") == 0);
    orb_base_t handle = {0};
    CHECK(pelix_CreateOrbline(&handle) == PELIX_OK);
    CHECK(pelix_AddEventHandler(&handle, on_event, &seen) == PELIX_OK);
    CHECK(!pelix_IsConnected(&handle));

    pelix_serial_io io;
    memset(&io, 0, sizeof io);
    io.write_all = device_write;
    io.set_read_callback = device_set_read_callback;
    io.close = device_close;
    io.user = &device;
    CHECK(pelix_ConnectIO_internal(&handle, &io) == PELIX_OK);
    if (!read_events(&handle, &device, &seen, error, size)) {
        return 0;
    }

    CHECK(pelix_Disconnect(&handle) == PELIX_OK);
    CHECK(device.closes == 1);
    CHECK(!pelix_IsConnected(&handle));
    pelix_DestroyOrbline(&handle);
    CHECK(handle.internal == NULL && handle.vtable == NULL);
    CHECK(device.closes == 1);

    orb_base_t* allocated = NULL;
    CHECK(pelix_CreateGlowmastAlloc(&allocated) == PELIX_OK && allocated != NULL);
    pelix_DestroyGlowmastAlloc(allocated);
    return 1;
}

int pelix_c_client_run_pty(char* error, size_t size) {
    static Device device;
    static Seen seen;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    CHECK(master >= 0);
    CHECK(grantpt(master) == 0 && unlockpt(master) == 0);
    char path[128];
    snprintf(path, sizeof path, "%s", ptsname(master));
    /* Held open so the terminal stays while the port opens and closes it. */
    const int slave = open(path, O_RDWR | O_NOCTTY);
    CHECK(slave >= 0);
    init_device(&device, &seen, master);
    CHECK(pthread_create(&device.thread, NULL, pty_main, &device) == 0);

    orb_base_t handle = {0};
    CHECK(pelix_CreateGlowmast(&handle) == PELIX_OK);
    CHECK(pelix_AddEventHandler(&handle, on_event, &seen) == PELIX_OK);
    CHECK(pelix_ConnectWithBaud(&handle, path, 230400) == PELIX_OK);
    const int ok = read_events(&handle, &device, &seen, error, size);
    pelix_DestroyGlowmast(&handle);
    stop_device(&device);
    close(slave);
    close(master);
    return ok;
}
