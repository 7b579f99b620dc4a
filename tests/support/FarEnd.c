/* Simulates the device end of a serial link for tests. Host bytes arrive through a pelix_serial_io
   table or from a pseudo-terminal master; they are split at zero delimiters, COBS-decoded, and
   checked as single-packet transmissions. Handshakes are answered and other transmissions are
   recorded as messages. Over a table, table_main takes frames and hands queued outgoing frames to
   the read callback with the mutex released; over a pty, pty_main reads the master and emit writes
   replies straight back. All state sits in far_end behind one mutex and one monotonic condition
   variable, from far_end_start or far_end_start_pty until far_end_stop joins the thread and frees
   it. */
#define _POSIX_C_SOURCE 200809L

#include "FarEnd.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* kMaxSinglePacketPayload works out to 253 - 4 - 12 = 237 payload bytes. */
enum {
    kRxCapacity = 16384,
    kMaxMessages = 8,
    kMaxPayload = 256,
    kMaxOutgoing = 16,
    kMaxFrame = 600,
    kPacketHeader = 4,
    kTransmissionHeader = 12,
    /* one packet of at most 253 bytes */
    kMaxSinglePacketPayload = 253 - kPacketHeader - kTransmissionHeader,
    kEventHeader = 22,
    kResponseSize = 60
};

/* One recorded host transmission; length never exceeds kMaxPayload because handle_frame rejects
   larger declared lengths. */
typedef struct Message {
    uint8_t type;
    uint8_t payload[kMaxPayload];
    size_t length;
} Message;

struct far_end {
    uint8_t major;
    int masterFd; /* -1 over a table */
    pthread_mutex_t mutex;
    pthread_cond_t changed; /* on the monotonic clock */
    pthread_t thread;
    int stopping;
    uint8_t rx[kRxCapacity]; /* host bytes not yet looked at */
    size_t rxLength;
    uint8_t outgoing[kMaxOutgoing][kMaxFrame]; /* frames for the read callback */
    size_t outgoingLength[kMaxOutgoing];
    int outgoingCount;
    pelix_serial_read_callback callback;
    void* context;
    /* delivering and deliverer mark a read callback running outside the mutex, so table_close can
       wait for it. */
    int delivering;
    pthread_t deliverer;
    /* closes counts table_close calls; errors counts every rejected, dropped or unwritable frame
       and byte batch. */
    int closes;
    int errors;
    Message messages[kMaxMessages];
    int messageCount;
};

/* ---- Framing, as the device sees it ---- */

/* The frame, its delimiter included. */
static size_t cobs_encode(const uint8_t* in, size_t length, uint8_t* out) {
    /* codeAt is where the current block's code byte goes; n starts at 1 to leave room for it.
       Example: {11, 00, 22} encodes to 02 11 02 22 00. */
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
        /* A run of 254 nonzero bytes reaches code 0xFF and closes its block without an implied
           zero. */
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

/* One frame without its delimiter; 0 for a malformed one. */
static size_t cobs_decode(const uint8_t* in, size_t length, uint8_t* out, size_t capacity) {
    size_t i = 0;
    size_t n = 0;
    while (i < length) {
        const uint8_t code = in[i++];
        uint8_t j;
        /* A zero code cannot occur, because take_frames strips the delimiter before decoding. */
        if (code == 0) {
            return 0;
        }
        for (j = 1; j < code; ++j) {
            if (i >= length || n >= capacity) {
                return 0;
            }
            out[n++] = in[i++];
        }
        /* A code below 0xFF implies a zero after its data, except in the last block. Example: 02
           11 02 22 decodes to 11 00 22. */
        if (code < 0xFF && i < length) {
            if (n >= capacity) {
                return 0;
            }
            out[n++] = 0;
        }
    }
    return n;
}

/* One transmission in one packet, framed; 0 when the payload does not fit. */
static size_t frame_transmission(uint8_t type, const uint8_t* payload, size_t length,
                                 uint8_t* out) {
    uint8_t packet[kPacketHeader + kTransmissionHeader + kMaxSinglePacketPayload];
    uint8_t* transmission = packet + kPacketHeader;
    /* The cap keeps the body (12 + length) within the one-byte length at packet[2] and the packet
       within 253 bytes. */
    if (length > kMaxSinglePacketPayload) {
        return 0;
    }
    memset(packet, 0, sizeof packet);
    packet[2] = (uint8_t)(kTransmissionHeader + length); /* packet 0, its body length */
    transmission[0] = type;
    /* Only the low two bytes of the 32-bit length are set; bytes 3 and 4 stay zero from the
       memset, as handle_frame reads them. */
    transmission[1] = (uint8_t)(length & 0xFF);
    transmission[2] = (uint8_t)(length >> 8);
    transmission[5] = 1; /* one packet */
    transmission[8] = 4; /* protocol version */
    memcpy(transmission + kTransmissionHeader, payload, length);
    return cobs_encode(packet, kPacketHeader + kTransmissionHeader + length, out);
}

/* ---- The device, with its mutex held ---- */

/* Hands a frame to the host: over a table through the device thread, over
   a pseudo-terminal written to the master here. */
static void emit(far_end* device, const uint8_t* frame, size_t length) {
    /* A zero length is frame_transmission's refusal, counted rather than sent. */
    if (length == 0) {
        ++device->errors;
        return;
    }
    if (device->masterFd < 0) {
        /* With 16 frames queued, further frames are dropped and counted. */
        if (device->outgoingCount == kMaxOutgoing) {
            ++device->errors;
            return;
        }
        memcpy(device->outgoing[device->outgoingCount], frame, length);
        device->outgoingLength[device->outgoingCount++] = length;
        pthread_cond_broadcast(&device->changed);
        return;
    }
    {
        size_t done = 0;
        /* Partial writes continue where they stopped; EINTR and EAGAIN retry, and any other
           failure counts an error and abandons the rest. */
        while (done < length) {
            const ssize_t n = write(device->masterFd, frame + done, length - done);
            if (n > 0) {
                done += (size_t)n;
            } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
                ++device->errors;
                return;
            }
        }
    }
}

/* The response echoes the request's 4-byte id at offsets 1 to 4 and goes out as transmission type
   1. */
static void answer_handshake(far_end* device, const uint8_t* requestId) {
    uint8_t response[kResponseSize];
    uint8_t frame[kMaxFrame];
    memset(response, 0, sizeof response);
    response[0] = 0; /* a handshake */
    memcpy(response + 1, requestId, 4);
    response[5] = 1; /* status Active */
    memcpy(response + 5 + 28, "FAR-END", 7);
    response[5 + 52] = device->major;
    emit(device, frame, frame_transmission(1, response, sizeof response, frame));
}

/* One host frame: a single-packet, uncompressed transmission. */
static void handle_frame(far_end* device, const uint8_t* frame, size_t length) {
    uint8_t packet[kMaxFrame];
    const size_t n = cobs_decode(frame, length, packet, sizeof packet);
    const uint8_t* transmission = packet + kPacketHeader;
    const uint8_t* payload = transmission + kTransmissionHeader;
    uint32_t declared;
    /* The frame must hold both headers and have zero in packet bytes 0 and 1, and packet[2] must
       equal the body length that actually arrived. */
    if (n < kPacketHeader + kTransmissionHeader || packet[0] != 0 || packet[1] != 0 ||
        packet[2] != n - kPacketHeader) {
        ++device->errors;
        return;
    }
    declared = (uint32_t)transmission[1] | ((uint32_t)transmission[2] << 8) |
               ((uint32_t)transmission[3] << 16) | ((uint32_t)transmission[4] << 24);
    /* Besides the fixed header bytes, the declared length must match the bytes present and fit a
       Message payload. */
    if (transmission[5] != 1 || transmission[6] != 0 || (transmission[7] & 0x80) != 0 ||
        transmission[8] != 4 || declared != n - kPacketHeader - kTransmissionHeader ||
        declared > kMaxPayload) {
        ++device->errors;
        return;
    }
    /* Type 0 with a leading zero and at least the 4-byte id after it is a handshake request:
       answered, not recorded. */
    if (transmission[0] == 0 && declared >= 5 && payload[0] == 0) {
        answer_handshake(device, payload + 1);
        return;
    }
    /* Beyond 8 messages, further transmissions are dropped without counting an error. */
    if (device->messageCount < kMaxMessages) {
        Message* m = &device->messages[device->messageCount++];
        m->type = transmission[0];
        m->length = declared;
        memcpy(m->payload, payload, declared);
        pthread_cond_broadcast(&device->changed);
    }
}

/* Handles every whole frame among the received bytes. */
static void take_frames(far_end* device) {
    uint8_t* end;
    while ((end = memchr(device->rx, 0, device->rxLength)) != NULL) {
        uint8_t frame[kMaxFrame];
        const size_t length = (size_t)(end - device->rx);
        /* An oversized frame is counted but still removed, so parsing resumes at the next
           delimiter. */
        const int fits = length <= sizeof frame;
        if (fits) {
            memcpy(frame, device->rx, length);
        } else {
            ++device->errors;
        }
        /* The frame and its delimiter shift out of rx, so the next memchr starts at the following
           frame. */
        memmove(device->rx, end + 1, device->rxLength - length - 1);
        device->rxLength -= length + 1;
        /* An empty frame, two delimiters in a row, is skipped silently. */
        if (fits && length > 0) {
            handle_frame(device, frame, length);
        }
    }
}

static void receive(far_end* device, const uint8_t* data, size_t length) {
    /* Bytes that would overflow rx are dropped whole and counted once, leaving earlier bytes
       intact. */
    if (device->rxLength + length > sizeof device->rx) {
        ++device->errors;
        return;
    }
    memcpy(device->rx + device->rxLength, data, length);
    device->rxLength += length;
    pthread_cond_broadcast(&device->changed);
}

/* ---- The device thread ---- */

static void* table_main(void* arg) {
    far_end* device = (far_end*)arg;
    pthread_mutex_lock(&device->mutex);
    /* Received frames are handled before deliveries, so a handshake answer queued by take_frames
       goes out on a later pass. */
    while (!device->stopping) {
        if (memchr(device->rx, 0, device->rxLength) != NULL) {
            take_frames(device);
        } else if (device->outgoingCount > 0) {
            uint8_t frame[kMaxFrame];
            const size_t length = device->outgoingLength[0];
            /* Callback and context are read together under the mutex, so the unlocked call uses a
               matching pair. */
            const pelix_serial_read_callback callback = device->callback;
            void* const context = device->context;
            /* The frame is copied out and the queue shifted before unlocking, so emit may append
               safely meanwhile. */
            memcpy(frame, device->outgoing[0], length);
            --device->outgoingCount;
            memmove(device->outgoing[0], device->outgoing[1],
                    (size_t)device->outgoingCount * sizeof device->outgoing[0]);
            memmove(device->outgoingLength, device->outgoingLength + 1,
                    (size_t)device->outgoingCount * sizeof device->outgoingLength[0]);
            /* With no callback set, the frame is discarded. */
            if (callback != NULL) {
                device->delivering = 1;
                device->deliverer = pthread_self();
                pthread_mutex_unlock(&device->mutex);
                callback(frame, length, context);
                pthread_mutex_lock(&device->mutex);
                device->delivering = 0;
                /* Wakes a table_close waiting for this delivery to end. */
                pthread_cond_broadcast(&device->changed);
            }
        } else {
            /* Woken by receive, emit, the end of a delivery, and far_end_stop. */
            pthread_cond_wait(&device->changed, &device->mutex);
        }
    }
    pthread_mutex_unlock(&device->mutex);
    return NULL;
}

/* Reads the master until stopped, looking at the stop flag every 20 ms. */
static void* pty_main(void* arg) {
    far_end* device = (far_end*)arg;
    for (;;) {
        struct pollfd entry;
        uint8_t bytes[512];
        ssize_t n;
        pthread_mutex_lock(&device->mutex);
        if (device->stopping) {
            pthread_mutex_unlock(&device->mutex);
            return NULL;
        }
        pthread_mutex_unlock(&device->mutex);
        entry.fd = device->masterFd;
        entry.events = POLLIN;
        entry.revents = 0;
        /* The 20 ms poll bounds how long far_end_stop waits for the join. */
        if (poll(&entry, 1, 20) <= 0 || (entry.revents & POLLIN) == 0) {
            continue;
        }
        n = read(device->masterFd, bytes, sizeof bytes);
        /* Read errors and end of file just loop; only the stop flag ends the thread. */
        if (n <= 0) {
            continue;
        }
        pthread_mutex_lock(&device->mutex);
        /* Replies to these frames are written back to the master on this thread by emit. */
        receive(device, bytes, (size_t)n);
        take_frames(device);
        pthread_mutex_unlock(&device->mutex);
    }
}

/* ---- The table's slots ---- */

static void table_write(void* user, const uint8_t* data, size_t length) {
    /* Only stores the bytes; table_main frames them on its own thread, so the caller never runs
       handle_frame. */
    far_end* device = (far_end*)user;
    pthread_mutex_lock(&device->mutex);
    receive(device, data, length);
    pthread_mutex_unlock(&device->mutex);
}

static void table_set_read_callback(void* user, pelix_serial_read_callback callback,
                                    void* context) {
    far_end* device = (far_end*)user;
    pthread_mutex_lock(&device->mutex);
    device->callback = callback;
    device->context = context;
    pthread_mutex_unlock(&device->mutex);
}

/* No delivery outlives the close. */
static void table_close(void* user) {
    far_end* device = (far_end*)user;
    pthread_mutex_lock(&device->mutex);
    device->callback = NULL;
    device->context = NULL;
    ++device->closes;
    /* A close from inside the callback on the delivering thread would wait on itself forever, so
       it skips the wait; otherwise it waits for any running delivery, and none starts later
       because callback is now NULL. */
    if (!(device->delivering && pthread_equal(device->deliverer, pthread_self()))) {
        while (device->delivering) {
            pthread_cond_wait(&device->changed, &device->mutex);
        }
    }
    pthread_mutex_unlock(&device->mutex);
}

/* ---- Life and queries ---- */

static far_end* start(int masterFd, uint8_t major) {
    pthread_condattr_t attributes;
    /* calloc zeroes counts, flags, queues and the callback. */
    far_end* device = (far_end*)calloc(1, sizeof *device);
    int condition = 0;
    if (device == NULL) {
        return NULL;
    }
    device->major = major;
    device->masterFd = masterFd;
    if (pthread_condattr_init(&attributes) == 0) {
        /* The monotonic clock matches the absolute deadline far_end_wait_messages builds with
           clock_gettime. */
        condition = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
                    pthread_cond_init(&device->changed, &attributes) == 0;
        pthread_condattr_destroy(&attributes);
    }
    if (!condition) {
        free(device);
        return NULL;
    }
    if (pthread_mutex_init(&device->mutex, NULL) != 0) {
        pthread_cond_destroy(&device->changed);
        free(device);
        return NULL;
    }
    /* A negative master selects the table thread. */
    if (pthread_create(&device->thread, NULL, masterFd < 0 ? table_main : pty_main, device) != 0) {
        pthread_mutex_destroy(&device->mutex);
        pthread_cond_destroy(&device->changed);
        free(device);
        return NULL;
    }
    return device;
}

far_end* far_end_start(uint8_t major) {
    return start(-1, major);
}

far_end* far_end_start_pty(int masterFd, uint8_t major) {
    /* A negative descriptor is refused rather than starting a table device. */
    return masterFd < 0 ? NULL : start(masterFd, major);
}

void far_end_stop(far_end* device) {
    if (device == NULL) {
        return;
    }
    pthread_mutex_lock(&device->mutex);
    /* Set under the mutex with a broadcast so table_main leaves its wait; pty_main sees it within
       20 ms. */
    device->stopping = 1;
    pthread_cond_broadcast(&device->changed);
    pthread_mutex_unlock(&device->mutex);
    /* The master descriptor is not closed here; it stays the caller's. */
    pthread_join(device->thread, NULL);
    pthread_mutex_destroy(&device->mutex);
    pthread_cond_destroy(&device->changed);
    free(device);
}

pelix_serial_io far_end_table(far_end* device) {
    pelix_serial_io io;
    /* Zeroing leaves every slot other than the three set below null. */
    memset(&io, 0, sizeof io);
    io.write_all = table_write;
    io.set_read_callback = table_set_read_callback;
    io.close = table_close;
    io.user = device;
    return io;
}

void far_end_send_event(far_end* device, uint32_t type, const uint8_t* data, size_t length,
                        const char* text) {
    /* Layout: the type as 4 little-endian bytes, up to 18 data bytes zero-padded to byte 22, then
       the text without a terminator, at most 237 - 22 = 215 bytes. Sent as transmission type 2. */
    uint8_t payload[kMaxSinglePacketPayload];
    uint8_t frame[kMaxFrame];
    const size_t textLength = text != NULL ? strlen(text) : 0;
    int i;
    if (length > kEventHeader - 4 || textLength > sizeof payload - kEventHeader) {
        pthread_mutex_lock(&device->mutex);
        ++device->errors;
        pthread_mutex_unlock(&device->mutex);
        return;
    }
    memset(payload, 0, sizeof payload);
    for (i = 0; i < 4; ++i) {
        payload[i] = (uint8_t)(type >> (8 * i));
    }
    if (length > 0) {
        memcpy(payload + 4, data, length);
    }
    if (textLength > 0) {
        memcpy(payload + kEventHeader, text, textLength);
    }
    pthread_mutex_lock(&device->mutex);
    emit(device, frame, frame_transmission(2, payload, kEventHeader + textLength, frame));
    pthread_mutex_unlock(&device->mutex);
}

/* One of the counts, read under the mutex. */
static int count_of(far_end* device, const int* count) {
    int value;
    pthread_mutex_lock(&device->mutex);
    value = *count;
    pthread_mutex_unlock(&device->mutex);
    return value;
}

int far_end_closes(far_end* device) {
    return count_of(device, &device->closes);
}

int far_end_errors(far_end* device) {
    return count_of(device, &device->errors);
}

int far_end_message_count(far_end* device) {
    return count_of(device, &device->messageCount);
}

int far_end_wait_messages(far_end* device, int n, int timeoutMs) {
    struct timespec deadline;
    int ok;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    /* Example: 1500 ms adds 1 s and 500000000 ns, with a carry into seconds when tv_nsec passes
       one second. */
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += (long)(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&device->mutex);
    /* Spurious wakeups loop back; the result is rechecked after a time-out. */
    while (device->messageCount < n) {
        if (pthread_cond_timedwait(&device->changed, &device->mutex, &deadline) == ETIMEDOUT) {
            break;
        }
    }
    ok = device->messageCount >= n;
    pthread_mutex_unlock(&device->mutex);
    return ok;
}

/* The payload pointer points into the device; messages are never removed, so it stays valid until
   far_end_stop. */
int far_end_message(far_end* device, int i, uint8_t* type, const uint8_t** payload,
                    size_t* length) {
    int found;
    pthread_mutex_lock(&device->mutex);
    found = i >= 0 && i < device->messageCount;
    if (found) {
        *type = device->messages[i].type;
        *payload = device->messages[i].payload;
        *length = device->messages[i].length;
    }
    pthread_mutex_unlock(&device->mutex);
    return found;
}
