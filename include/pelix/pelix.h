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

/* Built-in POSIX serial port.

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

#ifdef __cplusplus
}
#endif

#endif /* PELIX_H */
