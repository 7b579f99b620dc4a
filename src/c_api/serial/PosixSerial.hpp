#pragma once

// The built-in serial port: a terminal device in raw mode whose received
// bytes go to a read callback, from a reader thread of its own (threaded
// mode, the default) or from polled passes on the application's thread. The
// rest of the library sees it only as a pelix_serial_io table. While open it
// holds its device alone: another open of the same device, by another port
// of this process or by another process that takes the same lock, is refused
// at once, and such a refused open leaves the terminal exactly as its holder
// has it. Closing gives the device a bounded time to take the output queued
// for it before anything is dropped.
//
// Threads:
// - The reader thread runs the callback. set_threading, update and close must
//   not run at the same time as each other; the application calls them from
//   one thread, or from inside the read callback itself: stopping or closing
//   from the reader's own thread never waits for it. The reader leaves its
//   loop once the callback returns and, after a close, releases the port
//   itself.
// - posix_write runs on sending threads, concurrently with the reader; the
//   layers above keep writers from interleaving. posix_interrupt_writes may
//   run on any thread, also during a write, until the port is closed.
// - posix_set_read_cb may run at any time. Off the delivering thread it waits
//   for a delivery under way, so once it returns the previous pair is neither
//   running nor called again; from inside the callback it returns at once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/Check.hpp"
#include "pelix/pelix_types.h"

namespace pelix_c_sdk::serial {

class PosixSerial {
  public:
    PosixSerial();
    ~PosixSerial();
    PosixSerial(const PosixSerial&) = delete;
    PosixSerial& operator=(const PosixSerial&) = delete;

    // Starts the reader unless it runs. Throws std::system_error when no
    // thread can be had (running is left clear).
    void start_thread();
    // Clears running and joins the reader, except on the reader's own thread,
    // where the loop ends after the callback in progress returns.
    void stop_thread();
    // Stops the reader, releases the device (release_device), then closes
    // the wake pipe. Harmless twice.
    void close();
    // The descriptor that wakes a write waiting for room; false when none
    // can be had. Before the port is handed out.
    bool open_wake();
    // A write waiting for room gives up, and every later write fails at
    // once. Never blocks.
    void interrupt_writes() noexcept;
    bool writes_interrupted() const { return writes_interrupted_.load(); }
    // Readable once the writes are interrupted; -1 without one.
    int wake_fd() const { return wake_read_fd_; }
    pelix_error set_threading(bool threaded);
    // One polled pass (nothing in threaded mode or while closed): 0, or 5
    // when the device hung up or the read failed (other than EAGAIN/EINTR).
    pelix_error update();
    pelix_error update(int timeoutMs);

    // Called by posix_close on the reader's own thread: releases the device
    // at once; the reader finishes the callback in progress, then frees the
    // port itself.
    void close_from_reader();
    // For a port that was handed out: waits until the output queued for the
    // device is empty, for at most kCloseDrain, then drops what is left with
    // one WARNING (a close would otherwise wait for a device that stopped
    // taking it). Then ends exclusive mode if this port set it and closes the
    // device's descriptor, and with it the lock. A port that was never handed
    // out (a refused or failed open) touches neither the output nor the
    // settings. Harmless twice.
    void release_device();
    // Whether the calling thread is this port's reader.
    bool on_reader_thread() const;

    void set_read_callback(pelix_serial_read_callback cb, void* ctx);

    int port_fd = -1;
    std::atomic<bool> running{false};
    std::thread reader;
    // The callback and its context change together under the delivery's
    // mutex, so a delivery never pairs a callback with another callback's
    // context.
    pelix_serial_read_callback read_cb = nullptr;
    void* read_ctx = nullptr;
    bool threaded = true;
    // Whether this port put the terminal into exclusive mode, and so must
    // take it out again: a refused open must not end the holder's.
    bool exclusive = false;
    // Set when open_posix hands the port out: only from then on is what is
    // queued for the device this port's own output, which a close drains.
    bool handed_out = false;
    // Set when a write gave up after part of its bytes went out: the next
    // write starts with a 0x00, so the device drops the cut frame instead of
    // joining it to the next one. Sending threads only.
    std::atomic<bool> write_cut{false};

  private:
    enum class Pass { Idle, Delivered, Failed };

    // The callback call in progress, apart from the port: a callback may
    // close and free the port, and the end of its call is still marked here.
    // Its mutex also guards read_cb and read_ctx.
    struct Delivery {
        std::mutex mutex;
        std::condition_variable done;
        bool active = false;
        std::thread::id thread;
    };

    void reader_loop(int fd);
    // Polls fd once and delivers what it reads. Touches no member after the
    // callback returns: the callback may have closed and freed the port.
    Pass pass(int fd, int timeoutMs);
    // Gives the device up to kCloseDrain to take the queued output; drops
    // the rest.
    void drain_output();

    const std::shared_ptr<Delivery> delivery_ = std::make_shared<Delivery>();
    // Guards the reader object while it is replaced or detached.
    std::mutex thread_mutex_;
    // Set on the reader thread only, by close_from_reader.
    bool close_requested_ = false;
    // A pipe that is written once, when the writes are interrupted, and
    // never read: a write's poll sees it readable from then on.
    int wake_read_fd_ = -1;
    int wake_write_fd_ = -1;
    std::atomic<bool> writes_interrupted_{false};
};

// One "[SDK] " line on standard error, composed first and written in one
// call, so that lines of several threads never mix.
void report_line(const std::string& line);

// The work of pelix_serial_open, with the rate already defaulted.
pelix_error open_posix(const char* path, int baud, pelix_serial_io* io);
// The termios speed of one of the six supported rates.
bool baud_to_speed(int baud, unsigned long* out);

// The table's functions; user is the PosixSerial.
void posix_write(void* user, const std::uint8_t* data, std::size_t len);
// posix_write that answers whether every byte went out; waiting for room
// ends after 1 s without progress, at the deadline or once the writes are
// interrupted, whichever comes first.
bool posix_write_until(void* user, const std::uint8_t* data, std::size_t len,
                       std::chrono::steady_clock::time_point deadline);
// PosixSerial::interrupt_writes of the port; nothing for a null user. The
// port is about to be closed: a new connect opens a new one.
void posix_interrupt_writes(void* user) noexcept;
void posix_set_read_cb(void* user, pelix_serial_read_callback cb, void* ctx);
void posix_close(void* user);
// Whether the table is one that pelix_serial_open filled (its user still set).
bool is_builtin_io(const pelix_serial_io* io);

// How long a close waits for the device to take the output queued for it.
constexpr std::chrono::milliseconds kCloseDrain{500};
#if PELIX_CHECKED_BUILD
// Tests only, built into the checked builds alone: stands in for the
// kernel's count of the bytes queued for the device (TIOCOUTQ), which a
// pseudo-terminal always answers with 0; null (the default) asks the kernel.
// Any thread.
void SetOutputQueueProbeForTesting(int (*probe)(int fd));
#endif

}  // namespace pelix_c_sdk::serial
