#ifndef PELIX_TYPES_H
#define PELIX_TYPES_H

/* Records, value sets and callback types shared by the C and C++ interfaces. */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "pelix/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result code of the C interface. */
typedef enum pelix_error {
    PELIX_OK = 0,
    PELIX_ERR_INVALID_ARGUMENT = 1,
    PELIX_ERR_INVALID_HANDLE = 2,
    PELIX_ERR_NOT_CONNECTED = 3,
    PELIX_ERR_TIMEOUT = 4,
    PELIX_ERR_IO = 5,
    PELIX_ERR_INTERNAL = 6,
    PELIX_ERR_NOT_SUPPORTED = 7,
    PELIX_ERR_PARSE = 8
} pelix_error;

/* One RGB colour; arrays of it have a stride of 3 bytes. */
typedef struct pelix_color {
    uint8_t r;
    uint8_t g;
    uint8_t b;
} pelix_color;

/* Event types are bit flags. */
typedef enum pelix_event_type {
    PELIX_EVENT_BEGIN_INITIALIZATION = 0,
    PELIX_EVENT_FINISH_INITIALIZATION = 1,
    PELIX_EVENT_ENABLED = 2,
    PELIX_EVENT_DISABLED = 4,
    PELIX_EVENT_CONNECTED = 8,
    PELIX_EVENT_DISCONNECTED = 16,
    PELIX_EVENT_ERROR = 32,
    PELIX_EVENT_FATAL_ERROR = 64,
    PELIX_EVENT_REGISTERED_ENTITY = 128,
    PELIX_EVENT_CUSTOM = 256,
    PELIX_EVENT_PIN_INTERRUPT = 512,
    PELIX_EVENT_HEARTBEAT = 1024,
    PELIX_EVENT_OTA = 2048,
    PELIX_EVENT_MODULE = 4096
} pelix_event_type;

/* Device status from handshakes and heartbeats; -1 until one arrived. */
typedef enum pelix_status {
    PELIX_STATUS_NONE = -1,
    PELIX_STATUS_BOOTING = 0,
    PELIX_STATUS_ACTIVE = 1,
    PELIX_STATUS_ERROR = 2,
    PELIX_STATUS_FATAL = 3,
    /* Not a status: makes every 32-bit value one of the type, since a device
       may report values beyond the known ones. */
    PELIX_STATUS_FORCE_INT32 = 0x7FFFFFFF
} pelix_status;

typedef enum pelix_disabled_cause {
    PELIX_DISABLED_NO_HEARTBEAT = 0,
    PELIX_DISABLED_MANUAL = 1,
    PELIX_DISABLED_ESTOP = 2,
    PELIX_DISABLED_RESTART = 3
} pelix_disabled_cause;

typedef enum pelix_connection_type {
    PELIX_CONNECTION_USB = 0,
    PELIX_CONNECTION_WEBUSB = 1,
    PELIX_CONNECTION_I2C = 2,
    PELIX_CONNECTION_CAN = 3,
    PELIX_CONNECTION_UART = 4
} pelix_connection_type;

typedef enum pelix_error_type {
    PELIX_ERROR_FILE_NOT_FOUND = 0,
    PELIX_ERROR_INVALID_FILE = 1,
    PELIX_ERROR_ENTITY_NOT_FOUND = 2,
    PELIX_ERROR_DEVICE_MALFUNCTION = 3,
    PELIX_ERROR_QUEUE_FULL = 4,
    PELIX_ERROR_LED_STRIP = 5,
    PELIX_ERROR_LED_MATRIX = 6,
    PELIX_ERROR_INVALID_ANIMATION_SEQUENCE = 7,
    PELIX_ERROR_INVALID_CHANNEL = 8,
    PELIX_ERROR_DUPLICATE_ID = 9,
    PELIX_ERROR_INVALID_CONFIG_UPLOAD = 10,
    PELIX_ERROR_MODULE_ERROR = 11
} pelix_error_type;

typedef enum pelix_fatal_error_type {
    PELIX_FATAL_INIT_ERROR = 0,
    PELIX_FATAL_BAD_CONFIG = 1,
    PELIX_FATAL_START_TASK = 2,
    PELIX_FATAL_CREATE_QUEUE = 3
} pelix_fatal_error_type;

/* Longest Error / FatalError message, without its terminating NUL. */
#define PELIX_EVENT_MESSAGE_MAX 17

/* The C form of a device event (48 bytes). Bytes not used by the event's
   type are zero. `type` is a plain 32-bit integer so that any value a
   device sends travels unchanged; compare it with pelix_event_type. */
typedef struct pelix_event {
    int32_t type;
    union {
        uint8_t raw[36];
        struct {
            uint32_t cause; /* pelix_disabled_cause */
        } disabled;
        struct {
            uint32_t connType; /* pelix_connection_type */
        } connection;
        struct {
            uint32_t errorType; /* pelix_error_type */
            char msg[32];
        } error;
        struct {
            uint32_t fatalType; /* pelix_fatal_error_type */
            char msg[32];
        } fatal;
        struct {
            uint32_t id;
        } registered;
        struct {
            uint8_t first;
            uint8_t data[16];
            uint8_t last;
        } custom;
        struct {
            uint8_t pin;
        } pinInterrupt;
        struct {
            int32_t status; /* pelix_status */
            uint8_t enabled;
            uint8_t usb;
            uint8_t can;
        } heartbeat;
    } data;
    const char* extra_message; /* NUL-terminated, or NULL */
} pelix_event;

/* Returned by value from the connection query (2 bytes). */
typedef struct pelix_connection_status {
    bool connected;
    bool enabled;
} pelix_connection_status;

/* Four flags passed to the device with a matrix text; bits 4-7 are not sent. */
typedef struct pelix_matrix_text_flags {
    /* uint8_t bit-fields keep the record at one byte; strict C calls them an extension. */
    __extension__ uint8_t flag0 : 1;
    __extension__ uint8_t flag1 : 1;
    __extension__ uint8_t flag2 : 1;
    __extension__ uint8_t flag3 : 1;
    __extension__ uint8_t reserved : 4;
} pelix_matrix_text_flags;

typedef void (*pelix_event_callback)(pelix_event* event, void* user);
typedef void (*pelix_connection_state_callback)(bool connected, void* user);

typedef struct orb_base_t orb_base_t;

/* Receives one record of a sensor module: the module's name as registered,
   the record's bytes and length, and the user pointer given at registration.
   Both pointers are valid only during the call. */
typedef void (*pelix_module_data_callback)(const char* moduleId, const uint8_t* data, size_t len,
                                           void* user);

/* The module functions of one device model (40 bytes); every slot takes the
   handle first. The create functions point a handle at its model's table. */
typedef struct orb_vtable_t {
    pelix_error (*register_module)(orb_base_t* handle, const char* moduleId,
                                   pelix_module_data_callback cb, void* user);
    pelix_error (*unregister_module)(orb_base_t* handle, const char* moduleId);
    pelix_error (*get_latest_data)(orb_base_t* handle, const char* moduleId, void* out,
                                   size_t outSize);
    pelix_error (*set_module_polling_enabled)(orb_base_t* handle, bool enabled);
    pelix_error (*poll_modules)(orb_base_t* handle);
} orb_vtable_t;

/* The device handle (16 bytes). Both fields are the library's: zero the
   record before the first create, and never change them. A handle holds no
   device while `internal` is NULL. */
struct orb_base_t {
    void* internal;
    const orb_vtable_t* vtable;
};

/* Receives bytes from a byte stream; data is valid only during the call. */
typedef void (*pelix_serial_read_callback)(const uint8_t* data, size_t len, void* ctx);

/* A byte stream as a table of callbacks, filled by pelix_serial_open or by the
   application. Any slot may be NULL; user is the first argument of all four.
   A device calls an application's table's write inside a library call that
   sends (a connect's handshake included), and its set_read_callback and
   close in a connect and in a teardown (a disconnect, a destroy, a connect
   that replaces the stream). Each such call is a callback of the device
   (pelix.h, Callbacks and teardown), but for a set_read_callback or close
   run as the device's memory is freed.
   Where a teardown's set_read_callback(NULL) and close run:
   - asked outside every callback: before the disconnect or destroy returns,
     on its thread or on that of a callback of the device ending meanwhile;
   - asked in a callback of the device on its receive thread: on that
     thread, inside the read callback, so neither may wait for that call to
     return; or, when another thread's connect, disconnect or teardown of
     the device is under way, on that thread once it ends;
   - asked in a callback of the device on another thread (a module callback,
     a connection-state notification of a disconnect, the table's write): on
     that thread, at the end of the outermost library call around it
     (pelix_PollModules, pelix_Disconnect, the call whose write it was);
   - asked in a callback of another device, or in one of this device run
     inside such a callback: at once on that thread when nothing of this
     device runs (for a receive callback, on the other device's receive
     thread inside its read callback); else later, on the thread of one of
     this device's callbacks, connects, disconnects or teardowns under way
     as it ends (at the latest the last of them).
   A teardown on a receive thread or inside a callback of another device
   never waits for a write of the table under way on another thread: that
   thread lets the stream go once its write has returned. So a table may
   hold one lock of its own across each delivery of the read callback and
   across each write (and take it in set_read_callback and close, on the
   delivering thread again). Such a lock must not also be held across
   another device's delivery: this table's set_read_callback and close may
   run on that device's receive thread, inside its delivery, and wait there
   for this stream's delivery, which would wait for the lock for good. */
typedef struct pelix_serial_io {
    void (*write)(void* user, const uint8_t* data, size_t len);     /* fallback write */
    void (*write_all)(void* user, const uint8_t* data, size_t len); /* preferred write */
    /* cb NULL stops the deliveries: a device calls it so before it lets the
       stream go, close or no close, and must not hear from the old pair once
       it returns (a delivery under way on another thread has finished). On
       the thread running the read callback (a teardown carried out there) it
       must return without waiting for that call. */
    void (*set_read_callback)(void* user, pelix_serial_read_callback cb, void* ctx);
    /* Stops every call of the read callback, then releases the stream and
       user. On the thread running the read callback (see above) it must not
       wait for that call to return. */
    void (*close)(void* user);
    void* user;
} pelix_serial_io;

/* What pelix_serial_open needs (24 bytes). */
typedef struct pelix_serial_config {
    const char* path;   /* NUL-terminated device path */
    int32_t baud;       /* 0 or negative: 115200 */
    int32_t reserved0;  /* not read; the library's own callers store 100 */
    uint64_t reserved1; /* not read; the library's own callers store 1 */
} pelix_serial_config;

#ifdef __cplusplus
}
#endif

#endif /* PELIX_TYPES_H */
