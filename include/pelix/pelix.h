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

/* Built-in POSIX serial port. */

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

/* Releases a text that the library allocated for the caller; NULL does nothing. */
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
