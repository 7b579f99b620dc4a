#ifndef PELIX_H
#define PELIX_H

/* The Pelix C interface.

   Output: the library's log lines ("[  Pelix   ] <LEVEL> - <tag>: <text>",
   WARNING, ERROR and FATAL only) go to standard output; the lines that begin
   with "[SDK]" (from pelix_serial_open and pelix_ConnectWithBaud) go to
   standard error. */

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
   whichever model's destroy function is used, and empties the handle at
   once.
   Concurrent use: any number of threads may call functions with a handle
   at once, but a destroy must not run while another thread calls with it,
   unless that thread is inside a callback of the device (see Callbacks and
   teardown below): its callback keeps the device's memory, though not the
   handle's own memory, which Destroy...Alloc frees at once. Each function
   such a thread calls reads the handle once and sees either the empty
   handle, and answers as for a handle that holds no device, or the device.
   A function that would send refuses first (2 once the destroy has begun,
   7 inside a write of the device's own byte-stream table; nothing is sent)
   and only then checks the connection (3); a request already under way
   when the destroy begins answers 4; a connect answers 7 inside any
   callback. Such a thread may destroy the device too (see below).

   ---- Callbacks and teardown ----

   A callback is any call from the library into application code for a
   device; each runs inside a pass of that device:
   - on the receive thread, inside the stream's read callback: the event
     callbacks, internal handlers such as the C++ EventManager's, and the
     connection-state callback for Connected and Disconnected events;
   - the connection-state callback's false notification of a disconnect, on
     the thread carrying the disconnect out;
   - the module callbacks, inside pelix_PollModules;
   - the functions of an application's byte-stream table: its write inside
     a command, a request, a direct-LED update or a connect's handshake; its
     set_read_callback and close, except when they run as the device's
     memory is freed.

   The rules:
   - A callback may call the library's functions, with two refusals: the
     connect functions answer 7 (for any device; nothing is opened), and
     inside a write of a device's own table every function that would send
     through that device answers 7 and sends nothing.
   - A disconnect or destroy asked in a callback returns at once. Of the
     callback's own device, it is carried out when the outermost library
     call around the callback on that thread returns: pelix_PollModules,
     the call whose write it was (a command, a request, a direct-LED update,
     a connect), the pelix_Disconnect whose notification it was, or on a
     receive thread the read callback's call, where what another thread has
     under way (a connect, disconnect or teardown of the device, a write of
     its table) finishes it instead, when that ends. Of another device (or
     when that outermost call runs inside a callback of another device), it
     waits for nothing of the device: it is carried out at once when
     nothing of the device runs, else later, on the thread of one of the
     device's callbacks, connects, disconnects or teardowns under way as it
     ends (at the latest the last of them).
   - From the start of a disconnect or destroy, wherever it was asked, the
     device does not count as connected until a later connect's handshake:
     every function that needs a connection answers 3 and sends nothing.
     Once a destroy has returned, no callback of the device starts: one
     that had passed its last check when the destroy began has started by
     then, and counts as running.
   - A destroy asked outside every callback returns once no callback of the
     device runs and its stream is closed: whatever they and the table read
     may be freed then. The same holds once the outermost call around it
     has returned for a destroy of a callback's own device on a thread that
     is neither a receive thread nor inside a callback of another device.
   - Otherwise (a destroy of a callback's own device on a receive thread or
     inside a callback of another device, or a destroy of another device),
     callbacks of the device already running on other threads go on until
     they return, and its teardown may run after the destroy returned.
     Free at once only what callbacks not yet started would read; a
     callback's user data once the callbacks running then have returned
     (the thread that runs them has returned from its pelix_PollModules
     call or its stream's delivery, or by a count of your own); the table's
     state once its close has run.

   In detail. A disconnect or destroy asked inside a callback is never
   carried out while the callback runs. For the callback's own device the
   thread that asked carries it out, or waits for a connect, disconnect or
   teardown of the device under way on another thread, which does it when
   it ends. A receive thread waits for none of these: it leaves the work to
   the thread whose connect, disconnect or teardown is under way; after a
   destroy it returns with no callback of the device starting any more; and
   when another thread's send is in an application's table's write, that
   write lets the stream go when it returns (a table may hold one lock
   across a delivery and its write). A connect during which a disconnect or
   destroy of its device was asked (by its own table's write, say) answers
   5, whether the handshake's answer or the teardown came first.
   A disconnect, a destroy and a connect that replaces the stream end every
   request under way on the device at once: it answers 4 and logs "Request
   cancelled: " with the reason (disconnected, destroyed, reconnecting). They
   also end the sends: a send waiting to go out fails at once (a direct-LED
   update answers 5, a request 4), and so does one made afterwards, until
   the stream is replaced, that is not refused before (2 or 3); the built-in
   port's write under way gives up at once however slowly the device reads
   (what its earlier writes queued still gets the close's bounded time, see
   the built-in port below); an application's table's write is waited for,
   except on a receive thread and inside a callback of another device. A
   destroy from another thread outside every callback tears the link down,
   then returns once the callbacks running on other threads have returned;
   it waits for a direct-LED update or manager call under way only as far
   as its write, which ends promptly, and the device's memory goes with the
   last of them.
   A teardown carried out on the receive thread closes the stream from
   inside its own read callback, which the table's contract allows
   (pelix_serial_io); a teardown of another device asked in a callback may
   run that device's set_read_callback and close on the callback's thread,
   which may be inside another stream's delivery (see pelix_serial_io for
   the lock this rules out). */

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
   destroy; closing the built-in port waits up to about 500 ms for the device
   to take the output still queued for it (see the built-in port below). The
   device counts as connected for 5000 ms after the handshake and after each
   heartbeat, and no longer from the start of a disconnect or destroy (also
   one asked in a callback and carried out later) until a later connect's
   handshake. */

/* pelix_ConnectWithBaud at 115200 baud. */
PELIX_API pelix_error pelix_Connect(orb_base_t* handle, const char* path);
/* Opens the built-in serial port (baud 0 or less: 115200) and shakes hands.
   Connects, disconnects and destroys of one device run one at a time; the
   port is opened once this connect's turn has come.
   0; 1 NULL argument; the port's code when it does not open (one line on
   standard error; 5 at once, after the port's own line, when another handle
   or process holds the port); 5 the handshake failed (the port is closed
   again). A connect on a handle that holds a stream lets that stream go
   first (the handle disconnected: its requests and sends end at once, and
   its own port on the same device is free), before the new open, whatever
   the open answers; 6 out of memory; 7 inside a callback of any device
   (nothing opened). */
PELIX_API pelix_error pelix_ConnectWithBaud(orb_base_t* handle, const char* path, int baud);
/* Connects over the caller's byte-stream table, which is copied. 0; 1 NULL
   argument (the table is left to the caller); 5 the handshake failed (the
   table's close has run); 6 out of memory, 7 inside a callback of any
   device (for 6 and 7 the table is left to the caller). Over a built-in
   port in polled mode the handshake's answer arrives only through that
   port's update calls: the connect waits out the handshake's 5000 ms and
   answers 5 unless another thread runs them meanwhile. */
PELIX_API pelix_error pelix_ConnectIO_internal(orb_base_t* handle, const pelix_serial_io* io);
/* Disconnects (also a device that is not connected) and reports false to the
   connection-state callback; a destroyed device is left alone. 0; 2 NULL or
   a handle that holds no device. Inside a callback it returns at once and is
   carried out as Callbacks and teardown says. A disconnect asked for by its
   own false notification is that disconnect. */
PELIX_API pelix_error pelix_Disconnect(orb_base_t* handle);
/* false for NULL. */
PELIX_API bool pelix_IsConnected(const orb_base_t* handle);
/* connected: as pelix_IsConnected; enabled: the latest stored event is a
   heartbeat whose enabled byte is set. Both false for NULL. */
PELIX_API pelix_connection_status pelix_GetCurrentStatus(const orb_base_t* handle);
/* The status of the latest handshake or heartbeat; -1 without one or for NULL. */
PELIX_API pelix_status pelix_GetDeviceHealth(const orb_base_t* handle);
/* Called with true for each Connected event and false for each Disconnected
   event of the device (on the receive thread), and with false once for each
   disconnect carried out, on the thread that carries it out: mostly
   pelix_Disconnect's own (for one asked in a callback of the device, at the
   end of the outermost call around the callback), but another thread when
   it was asked inside a callback of another device, or on a receive thread
   while another thread's connect, disconnect or teardown of the device was
   under way (that thread reports it; a connect does so for a disconnect
   still pending when it begins). A destroy's teardown and a connect's own
   work report nothing. Replaces any earlier callback; NULL stops the calls.
   A replaced callback may still run once after this returns: keep its user
   data alive until a later disconnect or destroy is done (see Callbacks and
   teardown). */
PELIX_API void pelix_SetConnectionStateCallback(orb_base_t* handle,
                                                pelix_connection_state_callback callback,
                                                void* user);
/* Switches the thread that drains the stored events every 22 ms: off stops
   it; on starts it while the device counts as connected. */
PELIX_API void pelix_SetAutoPollEvents(orb_base_t* handle, bool enable);

/* ---- Events ---- */

/* Calls callback for every later event of the device, on the receive thread,
   after the connection-state callback and the internal handlers; the record
   and its text are valid only during the call. A pair added twice is called
   twice; there is no removal, so user must live until the device's destroy
   is done (see Callbacks and teardown). 0; 1 NULL argument. */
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
/* Renders the event as one line, as snprintf does, in up to three pieces:
   "Event: <type>", the type's values, the extra text. When the line fits,
   the result is its length. When it is cut to fit size, the buffer holds the
   cut line, NUL-terminated, and the result counts the pieces up to and
   including the first one that did not fit, not those after it: a Disabled
   event at size 8 answers 15 (its first piece), though its whole line is 28;
   the extra text is tried only when room is left after the type's values.
   -1 for NULL buffer or event or a size of 0. msg is read within its 32-byte
   field only. */
PELIX_API int pelix_snprintf_event(char* buffer, size_t size, const pelix_event* event);

/* ---- Commands ----

   The zone, group and sequence names travel as the 16-bit hashes of their
   texts. The colour, animation, sequence, image, text and direct-buffer
   commands need a device that counts as connected. Answers are checked in
   this order: 1 a NULL argument, a handle that holds no device, or a length
   outside its range; 2 the device destroyed (see Device handles) and 7
   inside a write of the device's own byte-stream table; 3 not connected;
   then 0 once the command is handed on (7 also for a handle of neither
   model). A command that fails further down is not reported, and nothing
   waits for the device. The animation argument is taken by its low 16 bits
   and travels as the 16-bit hash of that animation's name; the direction,
   font and align arguments travel as their low 8 bits, and a delay as the
   low 16 bits of its milliseconds. */

PELIX_API pelix_error pelix_SetColor(orb_base_t* handle, const char* zone, pelix_color color);
PELIX_API pelix_error pelix_SetGroupColor(orb_base_t* handle, const char* group, pelix_color color);
/* animation: a value of pelix::led::Animation, listed in pelix/animation.hpp
   (a C++ header; a C program passes the same integer, 12 for Comet, which
   travels as the hash of "Comet"); a value without a name travels as the
   hash of "None". */
PELIX_API pelix_error pelix_SetAnimation(orb_base_t* handle, const char* zone, int animation,
                                         pelix_color color, uint32_t delayMs, bool reversed,
                                         bool oneShot);
PELIX_API pelix_error pelix_SetGroupAnimation(orb_base_t* handle, const char* group, int animation,
                                              pelix_color color, uint32_t delayMs, bool reversed,
                                              bool oneShot);
/* Runs an animation sequence of the device's configuration. */
PELIX_API pelix_error pelix_SetAnimationSequence(orb_base_t* handle, const char* zone,
                                                 const char* sequenceId);
PELIX_API pelix_error pelix_SetGroupAnimationSequence(orb_base_t* handle, const char* group,
                                                      const char* sequenceId);
/* Shows an image sequence of the configuration on a matrix zone; with
   setColor its pixels take color. */
PELIX_API pelix_error pelix_SetImageSequence(orb_base_t* handle, const char* zone,
                                             const char* sequenceId, pelix_color color,
                                             bool setColor, bool oneShot);
PELIX_API pelix_error pelix_SetGroupImageSequence(orb_base_t* handle, const char* group,
                                                  const char* sequenceId, pelix_color color,
                                                  bool setColor, bool oneShot);
/* Scrolls a text of at most 24 bytes on a matrix zone, on black with the
   default font and alignment; a longer text answers 1 and sends nothing
   (checked last: a device that is not connected answers 3). */
PELIX_API pelix_error pelix_SetText(orb_base_t* handle, const char* zone, const char* text,
                                    pelix_color color, int direction, uint32_t delayMs,
                                    bool oneShot);
PELIX_API pelix_error pelix_SetGroupText(orb_base_t* handle, const char* group, const char* text,
                                         pelix_color color, int direction, uint32_t delayMs,
                                         bool oneShot);
/* The same with a background colour, font, alignment, the four flags and a
   vertical offset. */
PELIX_API pelix_error pelix_SetTextAdvanced(orb_base_t* handle, const char* zone, const char* text,
                                            pelix_color color, int direction, uint32_t delayMs,
                                            bool oneShot, pelix_color background, int font,
                                            int align, pelix_matrix_text_flags flags,
                                            int8_t yOffset);
PELIX_API pelix_error pelix_SetGroupTextAdvanced(orb_base_t* handle, const char* group,
                                                 const char* text, pelix_color color, int direction,
                                                 uint32_t delayMs, bool oneShot,
                                                 pelix_color background, int font, int align,
                                                 pelix_matrix_text_flags flags, int8_t yOffset);
/* Sends len bytes as one command transmission, unchanged, also to a device
   that does not count as connected. 0; 1 NULL handle or data, len 0, or len
   above 4084 (the largest transmission), with nothing sent; 7 neither model. */
PELIX_API pelix_error pelix_SendRawCommand(orb_base_t* handle, const uint8_t* data, size_t len);
/* Sends one frame of raw pixel bytes to a zone, full or (delta) as an XOR
   against the frame the device shows. 1 for len 0 or above 65535, and,
   checked after the connection, for a frame above 4077 bytes, which one
   transmission cannot carry (that one also logs an ERROR line); 5 when the
   frame did not go out whole (the stream gave up on a write). */
PELIX_API pelix_error pelix_UpdateDirectBuffer(orb_base_t* handle, const char* zone,
                                               const uint8_t* data, size_t len, bool delta);
/* The same with the zone's 16-bit hash. */
PELIX_API pelix_error pelix_UpdateDirectBufferByHash(orb_base_t* handle, uint16_t zoneId,
                                                     const uint8_t* data, size_t len, bool delta);
/* Only checks its arguments (reserved is not read): 0, or 1 for a NULL
   handle or zone or a length of 0. Nothing is made or sent. */
PELIX_API pelix_error pelix_CreateDirectBuffer(orb_base_t* handle, const char* zone, size_t length,
                                               int reserved);
/* Asks the device to restart after delayMs (at most 65535), also when it does
   not count as connected. NULL or an empty handle: nothing. */
PELIX_API void pelix_RestartDevice(orb_base_t* handle, uint32_t delayMs);

/* ---- Direct-LED objects ----

   A direct-LED object streams whole frames to one zone of a device: the
   first frame after create or reset goes out full, later ones as XOR deltas
   against the previous one, and a full frame again after every
   fullRefreshInterval deltas when that is above 0. The object refers to its
   handle without owning it: destroy it before the handle. When the handle is
   destroyed first, the object is detached from it: every update answers 2,
   pelix_DirectLEDIsInitialized false, its length and zone stay readable and
   pelix_DirectLEDDestroy still frees it; the handle is not read again, even
   once it holds a new device. An update under way on another thread when
   the handle is destroyed ends promptly and keeps the device's memory until
   it returns; the destroy waits for it only as far as its write. One object
   is for one thread at a time. A frame the device misses (sent while the
   link was going down, for instance) spoils the deltas after it: call
   pelix_DirectLEDReset after a reconnect. */

typedef struct pelix_direct_led_impl pelix_direct_led_impl;

/* 0 with *out set; 1 NULL argument, ledCount 0, or more than 1358 LEDs (one
   transmission could not carry the frame); 6 out of memory. The connection
   is not looked at. */
PELIX_API pelix_error pelix_DirectLEDCreate(orb_base_t* handle, const char* zone, size_t ledCount,
                                            int fullRefreshInterval, pelix_direct_led_impl** out);
/* NULL does nothing. */
PELIX_API void pelix_DirectLEDDestroy(pelix_direct_led_impl* led);
/* Sets the frame to count colours (LEDs beyond count go dark, colours beyond
   the LED count are ignored) and sends it. 0; 1 NULL argument or count 0;
   2 the handle has been destroyed; 3 not connected (the next frame is still
   a delta against the last one sent); 5 the frame did not go out whole (the
   device stopped reading); 7 neither model, or inside a write of the
   device's own byte-stream table. After 5 the next frame goes out full;
   after 2, 3 or 7 nothing was sent and the next frame is still a delta
   against the last one sent. */
PELIX_API pelix_error pelix_DirectLEDUpdate(pelix_direct_led_impl* led, const pelix_color* colors,
                                            size_t count);
/* The same from r, g, b bytes: missing bytes are 0, extra bytes ignored. */
PELIX_API pelix_error pelix_DirectLEDUpdateRaw(pelix_direct_led_impl* led, const uint8_t* rgb,
                                               size_t len);
/* As the two above, always as a full frame; the count towards the next full
   frame starts again. */
PELIX_API pelix_error pelix_DirectLEDForceFullUpdate(pelix_direct_led_impl* led,
                                                     const pelix_color* colors, size_t count);
PELIX_API pelix_error pelix_DirectLEDForceFullUpdateRaw(pelix_direct_led_impl* led,
                                                        const uint8_t* rgb, size_t len);
/* The next frame goes out full. NULL does nothing. */
PELIX_API void pelix_DirectLEDReset(pelix_direct_led_impl* led);
/* 0 or below: no full frame after the first. NULL does nothing. */
PELIX_API void pelix_DirectLEDSetRefreshInterval(pelix_direct_led_impl* led, int frames);
/* The LED count; 0 for NULL. */
PELIX_API size_t pelix_DirectLEDGetLength(const pelix_direct_led_impl* led);
/* The zone name given at create, owned by the object; NULL for NULL. */
PELIX_API const char* pelix_DirectLEDGetZoneId(const pelix_direct_led_impl* led);
/* false for NULL and once the handle has been destroyed. */
PELIX_API bool pelix_DirectLEDIsInitialized(const pelix_direct_led_impl* led);

/* ---- Sensor modules ----

   Every function goes through the handle's module table: 1 for an empty
   handle, 7 for a handle without a table or slot, or whose table belongs to
   the other model.

   A handle queues the records its device sends per module, registered or
   not, keeping at most the newest 1024 per module and 1 MiB of record bytes
   in all: beyond either bound the oldest are dropped, with one WARNING line
   per module from its first dropped record until its queue is next read. */

/* Registers (or replaces) the callback of a module; 0; 1 NULL name or
   callback. Callbacks run inside pelix_PollModules. A replaced callback
   starts no more once this returns; one already running in a poll on
   another thread is not waited for. */
PELIX_API pelix_error pelix_RegisterModule(orb_base_t* handle, const char* moduleId,
                                           pelix_module_data_callback cb, void* user);
/* 0; 1 when the module is not registered. Does not wait for a callback of the
   module that is running in a poll on another thread; none starts once this
   returns. */
PELIX_API pelix_error pelix_UnregisterModule(orb_base_t* handle, const char* moduleId);
/* Moves the module's oldest queued record into out; the rest stay queued.
   0; 1 NULL argument, outSize 0, an empty name, or a record longer than
   outSize (the record is dropped); 3 not connected; 4 nothing queued. */
PELIX_API pelix_error pelix_GetLatestData(orb_base_t* handle, const char* moduleId, void* out,
                                          size_t outSize);
/* Polling is on after create. */
PELIX_API pelix_error pelix_SetModulePollingEnabled(orb_base_t* handle, bool enabled);
/* Hands every record queued for each registered module to its callback on
   this thread, oldest first; records of unregistered modules stay queued.
   A callback that replaces or unregisters a module's callback (or another
   thread that does) leaves that module's remaining records queued, in order,
   for the callback registered at the next poll. 0, also when nothing was
   delivered (not connected, polling off). */
PELIX_API pelix_error pelix_PollModules(orb_base_t* handle);

/* Built-in POSIX serial port.

   The read callback runs on the port's reader thread, or inside the update calls
   in polled mode. pelix_serial_io_close and pelix_serial_set_threaded may be
   called from inside the port's own read callback: they return without waiting
   for the reader, which ends once the callback returns (and, after a close, then
   releases the port itself); no further callback follows. Otherwise the
   set-threaded, update and close calls of one port must not overlap.
   The table's write waits for room in the device's output buffer, up to about
   1 s at a time; a device that takes nothing for that long loses the rest of
   that write, and the port's next write starts with a 0x00 so that the device
   drops the cut frame instead of joining it to the next one. A device handle
   connected over the port learns of the loss: the command being sent stops
   there (a direct-buffer update answers 5 and its next frame goes out whole),
   and a request gives up at its own time-out, its wait to be sent included.
   A device handle also begins every connection's first write with a 0x00,
   over any stream, so that a frame cut short before (by a teardown, say) is
   not joined to the handshake.
   Closing the port gives the device up to about 500 ms to take the output
   still queued for it: the close returns as soon as the queue is empty, and
   after that time drops what is left, with one WARNING line in the library's
   log on standard output ("Closed with N bytes not sent: the device did not
   take them within 500 ms"). A pseudo-terminal cannot tell what is queued:
   its close returns at once, and its bytes stay for its other side. */

/* Opens cfg->path in raw mode at cfg->baud (9600, 19200, 38400, 57600, 115200 or
   230400) and starts its reader thread; fills io on success only. The port
   holds its device alone until it is closed (an advisory lock and the
   terminal's exclusive mode): a second open, by this process or another that
   takes the same lock, answers 5 at once with one line on standard error,
   "[SDK] Serial port <path> is in use by another handle or process", and
   changes nothing of the terminal: neither its settings, nor its exclusive
   mode, nor the output its holder queued. A port closed by a teardown
   carried out on its own reader thread is free once that read callback has
   returned.
   0; 1 NULL argument; 5 the device cannot be opened or configured;
   7 unsupported rate; 6 out of memory or threads. */
PELIX_API pelix_error pelix_serial_open(const pelix_serial_config* cfg, pelix_serial_io* io);
/* Calls io->close (if set), then zeroes the table. NULL does nothing. */
PELIX_API void pelix_serial_io_close(pelix_serial_io* io);
/* Switches a built-in port between its reader thread (true) and polled mode
   (false). 1 when io was not filled by pelix_serial_open. */
PELIX_API pelix_error pelix_serial_set_threaded(pelix_serial_io* io, bool threaded);
/* One non-blocking receive pass of a built-in port in polled mode (0 in threaded
   mode without reading). 0 when it read or nothing was waiting; 5 when the
   device hung up or the read failed, on this and every later pass, at once: a
   polling loop should stop or reopen the port then. 1 when io was not filled
   by pelix_serial_open. */
PELIX_API pelix_error pelix_serial_update(pelix_serial_io* io);
/* The same pass, waiting up to timeoutMs (negative: 0) for input; the same
   results (5 without waiting once the device has hung up). */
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
   without a device; 2 and 7 as for the commands; 4 when the request fails
   for any other reason (buffer and *size untouched); 6 out of memory.
   Needs no connection check: a device with no stream (never connected, or
   disconnected) answers 4, while one that no longer counts as connected but
   keeps its stream is asked all the same. */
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
   sent; 2 and 7 as for the commands; 3 not connected. 0 does not say that
   the device took it. */
PELIX_API pelix_error pelix_ApplyConfig(orb_base_t* handle, const char* text, size_t length);
/* Releases a text of pelix_RequestConfigAlloc; NULL does nothing. */
PELIX_API void pelix_FreeString(char* text);

/* Parses the first length bytes of text (no terminator needed) into a view
   tree; *result is written only on success. 1 for a NULL argument or a length
   of 0; 6 out of memory; 8 not valid JSON (a comment or a NUL byte
   included), or a wrong type in one of the members the reader converts: a
   channel's or strip's "length", a matrix's "rows" and "cols", a step's
   "delay" and colour components (of a "color" object with "r", "g" and
   "b") and a sensor's "pollingRateMs" take a number or a boolean; a strip's
   or step's "reversed" a boolean; a bitmap's "type" a text. Those are read
   only in an element that has its identifying texts (a zone its "id" and
   "type", a step its "animationId", a bitmap its "id", a sensor its "id"
   and "type") and whose parent is kept. Any other member of a wrong type
   counts as absent, and an element left without what it needs is skipped;
   a text whose top level is not an object (an array, a number) reads as an
   empty configuration. */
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
