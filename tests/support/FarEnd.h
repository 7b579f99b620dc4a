/* The device end of a byte stream, as small as it can be and in plain C over
   the public records only, so that the C black-box tests, the C++ ones and
   an installed-package consumer can all build it. It answers every handshake
   request (status Active, firmware major.0.0), sends events on demand, and
   records the host's other transmissions.

   Threads: the far end reads, answers and delivers on a thread of its own,
   never inside the host's write. Over a table, close waits for a delivery in
   progress (the table's contract), unless it runs inside that delivery. */
#ifndef PELIX_TEST_FAR_END_H
#define PELIX_TEST_FAR_END_H

#include <stddef.h>
#include <stdint.h>

#include "pelix/pelix_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct far_end far_end;

/* A device behind the table far_end_table gives; NULL when it cannot start. */
far_end* far_end_start(uint8_t major);
/* A device on the master side of a pseudo-terminal, which the caller opened
   and closes after far_end_stop. */
far_end* far_end_start_pty(int masterFd, uint8_t major);
/* Ends the thread and frees the device; the host must be done with it (its
   table closed, or never handed over). */
void far_end_stop(far_end* device);

pelix_serial_io far_end_table(far_end* device);
/* An event of `type` whose data bytes (from data byte 4, at most 18) are
   `data`, and whose extra text is `text` when that is neither NULL nor empty. */
void far_end_send_event(far_end* device, uint32_t type, const uint8_t* data, size_t length,
                        const char* text);

/* How often the table was closed. */
int far_end_closes(far_end* device);
/* Host frames it could not take: malformed, cut into several packets,
   compressed, too long or overflowing its buffers. */
int far_end_errors(far_end* device);
/* The host's transmissions other than handshake requests, in order of
   arrival (the first 8). */
int far_end_message_count(far_end* device);
/* Waits up to timeoutMs for n of them; whether they came. */
int far_end_wait_messages(far_end* device, int n, int timeoutMs);
/* The i-th: its transmission type and payload; 0 when there is none. The
   payload stays valid until far_end_stop. */
int far_end_message(far_end* device, int i, uint8_t* type, const uint8_t** payload, size_t* length);

#ifdef __cplusplus
}

/* Owns a table far end for the C++ tests. */
class FarEnd {
  public:
    explicit FarEnd(uint8_t major = 4) : device_(far_end_start(major)) {}
    ~FarEnd() { far_end_stop(device_); }
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;

    bool started() const { return device_ != nullptr; }
    pelix_serial_io table() const { return far_end_table(device_); }
    void sendEvent(uint32_t type) const { far_end_send_event(device_, type, nullptr, 0, nullptr); }
    int closes() const { return far_end_closes(device_); }

  private:
    far_end* device_;
};
#endif

#endif
