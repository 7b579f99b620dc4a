#ifndef PELIX_H
#define PELIX_H

/* The Pelix C interface. */

#include "pelix/pelix_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fixed English text of a result code; "Unknown error" for any other value.
   The text is static: never free it. */
PELIX_API const char* Pelix_ErrorString(int code);

/* ---- Version ---- */

/* "4.2.0"; static, never free it. */
PELIX_API const char* pelix_GetVersion(void);
PELIX_API int pelix_GetVersionMajor(void);
PELIX_API int pelix_GetVersionMinor(void);
PELIX_API int pelix_GetVersionPatch(void);

/* ---- Device handles ----

   A handle holds one device from create to destroy. Create writes the
   handle without reading it: destroy a handle before creating into it
   again, or its device is lost. Destroy disconnects the device first,
   whichever model's destroy function is used, and empties the handle; it
   must not run while another thread uses the handle, nor inside a callback
   of that device. */

/* 0; 1 NULL handle; 6 out of memory. The device is not connected. */
PELIX_API pelix_error pelix_CreateOrbline(orb_base_t* handle);
PELIX_API pelix_error pelix_CreateGlowmast(orb_base_t* handle);
/* The same into a handle of the library's allocation, released by the
   matching Destroy...Alloc. 0 with *out set; 1 NULL out; 6 out of memory. */
PELIX_API pelix_error pelix_CreateOrblineAlloc(orb_base_t** out);
PELIX_API pelix_error pelix_CreateGlowmastAlloc(orb_base_t** out);
/* NULL or an empty handle: nothing. The handle's memory stays the caller's. */
PELIX_API void pelix_DestroyOrbline(orb_base_t* handle);
PELIX_API void pelix_DestroyGlowmast(orb_base_t* handle);
/* Destroys, then frees a handle made by the matching Create...Alloc. */
PELIX_API void pelix_DestroyOrblineAlloc(orb_base_t* handle);
PELIX_API void pelix_DestroyGlowmastAlloc(orb_base_t* handle);

/* ---- Connection and status ----

   The connect functions block for the handshake (up to 5000 ms); a device
   that counts as connected is disconnected first. Once a stream is handed to
   the device, the device owns it: its close runs exactly once, when the
   handshake fails, when a later connect replaces it, at disconnect or at
   destroy. The device counts as connected for 5000 ms after the handshake
   and after each heartbeat. */

/* pelix_ConnectWithBaud at 115200 baud. */
PELIX_API pelix_error pelix_Connect(orb_base_t* handle, const char* path);
/* Opens the built-in serial port (baud 0 or less: 115200) and shakes hands.
   0; 1 NULL argument; the port's code when it does not open (one line on
   standard error); 5 the handshake failed (the port is closed again);
   6 out of memory. */
PELIX_API pelix_error pelix_ConnectWithBaud(orb_base_t* handle, const char* path, int baud);
/* Connects over the caller's byte-stream table, which is copied. 0; 1 NULL
   argument (the table is left to the caller); 5 the handshake failed (the
   table's close has run); 6 out of memory (the table is left to the caller). */
PELIX_API pelix_error pelix_ConnectIO_internal(orb_base_t* handle, const pelix_serial_io* io);
/* Disconnects (also a device that is not connected) and reports false to the
   connection-state callback. 0; 2 NULL handle. Not from inside a callback of
   this device. */
PELIX_API pelix_error pelix_Disconnect(orb_base_t* handle);
/* false for NULL. */
PELIX_API bool pelix_IsConnected(const orb_base_t* handle);
/* connected: as pelix_IsConnected; enabled: the latest stored event is a
   heartbeat whose enabled byte is set. Both false for NULL. */
PELIX_API pelix_connection_status pelix_GetCurrentStatus(const orb_base_t* handle);
/* The status of the latest handshake or heartbeat; -1 without one or for NULL. */
PELIX_API pelix_status pelix_GetDeviceHealth(const orb_base_t* handle);
/* Called with true for each Connected event and false for each Disconnected
   event of the device (on the receive thread), and with false by every
   pelix_Disconnect (on its thread); never by the connect functions. Replaces
   any earlier callback; NULL stops the calls. A replaced callback may still
   run once after this returns: keep its user data alive until disconnect or
   destroy. */
PELIX_API void pelix_SetConnectionStateCallback(orb_base_t* handle,
                                                pelix_connection_state_callback callback,
                                                void* user);
/* Switches the thread that drains the stored events every 22 ms: off stops
   it; on starts it while the device counts as connected. */
PELIX_API void pelix_SetAutoPollEvents(orb_base_t* handle, bool enable);

/* ---- Events ---- */

/* Calls callback for every later event of the device, on the receive thread,
   after the connection-state callback; the record and its text are valid only
   during the call. A pair added twice is called twice; there is no removal,
   so user must live as long as the device. 0; 1 NULL argument. */
PELIX_API pelix_error pelix_AddEventHandler(orb_base_t* handle, pelix_event_callback callback,
                                            void* user);
/* The latest event. 0; 1 NULL argument; 3 not connected; 4 none stored.
   Its extra_message stays valid until this thread's next call of this
   function. */
PELIX_API pelix_error pelix_GetLatestEvent(orb_base_t* handle, pelix_event* out);
/* Moves up to max of the oldest stored events (at most 128 are kept) into
   events and sets *count; the rest stay stored for the next call. 0; 1 NULL
   argument or max below 1. The texts stay valid until this thread's next
   call of this function. */
PELIX_API pelix_error pelix_GetEvents(orb_base_t* handle, pelix_event* events, int max, int* count);

/* Static texts of the value sets; "Unknown" for any other value. */
PELIX_API const char* pelix_EventTypeToString(int type);
PELIX_API const char* pelix_StatusToString(int status);
PELIX_API const char* pelix_DisabledCauseToString(int cause);
PELIX_API const char* pelix_ConnectionTypeToString(int type);
PELIX_API const char* pelix_ErrorTypeToString(int type);
PELIX_API const char* pelix_FatalErrorTypeToString(int type);
/* Renders the event as one line, as snprintf does: the length of the whole
   line, also when it was cut to fit size; -1 for NULL buffer or event or a
   size of 0. msg is read within its 32-byte field only. */
PELIX_API int pelix_snprintf_event(char* buffer, size_t size, const pelix_event* event);

/* ---- Sensor modules ----

   Every function goes through the handle's module table: 1 for an empty
   handle, 7 for a handle without a table or slot, or whose table belongs to
   the other model. */

/* Registers (or replaces) the callback of a module; 0; 1 NULL name or
   callback. Callbacks run inside pelix_PollModules. */
PELIX_API pelix_error pelix_RegisterModule(orb_base_t* handle, const char* moduleId,
                                           pelix_module_data_callback cb, void* user);
/* 0; 1 when the module is not registered. Does not wait for a callback of the
   module that is running in a poll on another thread; no later one is made. */
PELIX_API pelix_error pelix_UnregisterModule(orb_base_t* handle, const char* moduleId);
/* Moves the module's oldest queued record into out; the rest stay queued.
   0; 1 NULL argument, outSize 0, an empty name, or a record longer than
   outSize (the record is dropped); 3 not connected; 4 nothing queued. */
PELIX_API pelix_error pelix_GetLatestData(orb_base_t* handle, const char* moduleId, void* out,
                                          size_t outSize);
/* Polling is on after create. */
PELIX_API pelix_error pelix_SetModulePollingEnabled(orb_base_t* handle, bool enabled);
/* Hands every queued record of every registered module to its callback on
   this thread, oldest first; records of unregistered modules stay queued.
   0, also when nothing was delivered (not connected, polling off). */
PELIX_API pelix_error pelix_PollModules(orb_base_t* handle);

/* ---- Built-in POSIX serial port ----

   The read callback runs on the port's reader thread, or inside the update calls
   in polled mode. pelix_serial_io_close and pelix_serial_set_threaded may be
   called from inside the port's own read callback: they return without waiting
   for the reader, which ends once the callback returns (and, after a close, then
   releases the port itself); no further callback follows. Otherwise the
   set-threaded, update and close calls of one port must not overlap.
   The table's write waits for room in the device's output buffer, up to about
   1 s at a time; a device that takes nothing for that long loses the rest. */

/* Opens cfg->path in raw mode at cfg->baud (9600, 19200, 38400, 57600, 115200 or
   230400) and starts its reader thread; fills io on success only.
   0; 1 NULL argument; 5 the device cannot be opened or configured;
   7 unsupported rate; 6 out of memory or threads. */
PELIX_API pelix_error pelix_serial_open(const pelix_serial_config* cfg, pelix_serial_io* io);
/* Calls io->close (if set), then zeroes the table. NULL does nothing. */
PELIX_API void pelix_serial_io_close(pelix_serial_io* io);
/* Switches a built-in port between its reader thread (true) and polled mode
   (false). 1 when io was not filled by pelix_serial_open. */
PELIX_API pelix_error pelix_serial_set_threaded(pelix_serial_io* io, bool threaded);
/* One non-blocking receive pass of a built-in port in polled mode (0 in threaded
   mode without reading). 1 when io was not filled by pelix_serial_open. */
PELIX_API pelix_error pelix_serial_update(pelix_serial_io* io);
/* The same pass, waiting up to timeoutMs (negative: 0) for input. */
PELIX_API pelix_error pelix_serial_update_timeout(pelix_serial_io* io, int timeoutMs);

/* Device configuration: fetching, uploading, and parsing into views. */

/* Read-only views of a parsed configuration; walk them with the accessors
   below. Every view owns copies of its texts. */
typedef struct pelix_config_impl pelix_config_impl;
typedef struct pelix_channel_impl pelix_channel_impl;
typedef struct pelix_zone_impl pelix_zone_impl;
typedef struct pelix_module_impl pelix_module_impl;

/* Asks the device for its configuration text; every call, a size query
   included, sends a new request and blocks up to timeoutMs, so the text may
   change between a size query and the fetch. With buffer NULL: *size becomes
   length + 1, 0. With a buffer: when *size < length + 1, *size becomes
   length + 1 and the answer is 1, nothing written; else the text and a NUL
   are copied, *size becomes length + 1, 0. The text may hold NUL bytes of its
   own: its length is *size - 1. 1 for a NULL handle or size, or a handle
   without a device; 4 when the request fails for any reason (buffer and *size
   untouched); 6 out of memory. Needs no connection check: an unconnected
   device answers 4. */
PELIX_API pelix_error pelix_RequestConfig(orb_base_t* handle, char* buffer, size_t* size,
                                          int timeoutMs);
/* The same request; *out becomes a NUL-terminated copy of the text, which the
   caller frees with pelix_FreeString (a NUL byte inside the text ends it for
   strlen). 1 for a NULL argument; 4 when the request fails (*out untouched);
   6 out of memory (*out = NULL). */
PELIX_API pelix_error pelix_RequestConfigAlloc(orb_base_t* handle, char** out, int timeoutMs);
/* Sends the first length bytes of text unchanged (no JSON check) to the
   device as its configuration. 1 for a NULL handle or text, a length of 0, or
   a length over 4047 bytes (the most one transmission carries): nothing is
   sent; 3 not connected. 0 does not say that the device took it. */
PELIX_API pelix_error pelix_ApplyConfig(orb_base_t* handle, const char* text, size_t length);
/* Releases a text of pelix_RequestConfigAlloc; NULL does nothing. */
PELIX_API void pelix_FreeString(char* text);

/* Parses the first length bytes of text (no terminator needed) into a view
   tree; *result is written only on success. 1 for a NULL argument or a length
   of 0; 8 not valid JSON, or a wrongly typed member; 6 out of memory. */
PELIX_API pelix_error pelix_ParseConfig(const char* text, size_t length,
                                        pelix_config_impl** result);
/* Destroys the tree: every view and text obtained from it becomes invalid.
   NULL does nothing. Must not run while another thread reads the tree. */
PELIX_API void pelix_FreeConfig(pelix_config_impl* config);

/* Accessors: a NULL view gives 0 or NULL, and so does an index outside
   0 .. count - 1. Texts are NUL-terminated and live until pelix_FreeConfig. */
PELIX_API int pelix_ConfigGetChannelCount(const pelix_config_impl* config);
PELIX_API const pelix_channel_impl* pelix_ConfigGetChannel(const pelix_config_impl* config,
                                                           int index);
PELIX_API const char* pelix_ChannelGetId(const pelix_channel_impl* channel);
PELIX_API int pelix_ChannelGetZoneCount(const pelix_channel_impl* channel);
PELIX_API const pelix_zone_impl* pelix_ChannelGetZone(const pelix_channel_impl* channel, int index);
PELIX_API const char* pelix_ZoneGetId(const pelix_zone_impl* zone);
/* A strip's length, or rows x cols of a matrix. */
PELIX_API uint32_t pelix_ZoneGetLedCount(const pelix_zone_impl* zone);
PELIX_API int pelix_ConfigGetModuleCount(const pelix_config_impl* config);
PELIX_API const pelix_module_impl* pelix_ConfigGetModule(const pelix_config_impl* config,
                                                         int index);
PELIX_API const char* pelix_ModuleGetId(const pelix_module_impl* module);
PELIX_API const char* pelix_ModuleGetType(const pelix_module_impl* module);
PELIX_API uint16_t pelix_ModuleGetPollingRateMs(const pelix_module_impl* module);
/* 0 I2C, 1 SPI, 2 UART, 3 DIO, 4 AIO. */
PELIX_API int pelix_ModuleGetConnectionType(const pelix_module_impl* module);
/* "I2C", "SPI", "UART", "DIO", "AIO", or "Unknown"; static, never free it. */
PELIX_API const char* pelix_ModuleConnectionTypeToString(int type);

#ifdef __cplusplus
}
#endif

#endif /* PELIX_H */
