#pragma once

// The device link's gateway to the wire protocol: sends commands, raw
// commands, files and requests as transmissions, and dispatches every
// received transmission (events to the handler, responses to waiting
// requests, module data to per-module queues, configuration bodies to a
// store).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "device/Event.hpp"
#include "device/ISerialIO.hpp"
#include "device/Response.hpp"
#include "protocol/COBSEncoder.hpp"
#include "protocol/CommandBuilder.hpp"
#include "protocol/FilesBuilder.hpp"
#include "protocol/Packet.hpp"
#include "protocol/PacketSerial.hpp"
#include "protocol/PelixTP.hpp"
#include "protocol/RequestBuilder.hpp"
#include "protocol/Transmission.hpp"

namespace pelix::internal {

// Receives the decoded traffic; called on the receive thread with no lock of
// the listener held.
class IPelixTransmissionHandler {
  public:
    virtual ~IPelixTransmissionHandler() {}
    virtual void HandleEvent(const Eventing::Event& event) = 0;
    // The same, with the receive pass the event arrived in (null outside
    // one), for a handler that runs application code for it.
    virtual void HandleEvent(const Eventing::Event& event, const DeviceLife::Pass* /*pass*/) {
        HandleEvent(event);
    }
    // Every transmission of the supported version, before its dispatch.
    virtual void HandleTransmission(const Transmission::Transmission& transmission) = 0;
};

class ITransmissionPortListener {
  public:
    virtual ~ITransmissionPortListener() {}
    virtual void Init() = 0;
    virtual bool SendCommand(const Command::CommandHeader& header, const void* body,
                             std::size_t length) = 0;
    virtual bool SendRawCommand(const std::uint8_t* data, std::size_t length) = 0;
    virtual std::optional<Response::Response> SendRequest(Request::Request& request,
                                                          int timeoutMs) = 0;
    virtual void SendFile(Files::FileType type, const std::uint8_t* data, std::uint32_t length,
                          const char* path) = 0;
};

// Threads and locks:
// - Sends, requests, TryPopModuleDataRaw and GetConfigFullData run on
//   application threads, concurrently.
// - The receive path (ingressBytes down to the handler) runs on the one
//   thread that delivers the stream's bytes. Init must not run while bytes
//   are being delivered: the device base wires the stream's read callback
//   only after Init, and destroys a stream (which stops its deliveries)
//   before the next Init.
// - sendMutex serialises the packets of each transmission, the replacement
//   of the write callback and Init's rebuild of framer and packetiser. It is
//   held while the write callback runs (so that callback must neither send
//   through this listener nor replace its write callback), and never while
//   waiting for a response or calling the handler. Lock
//   order: sendMutex -> the transmission pool's mutex.
// - Sends pass sendMutex's gate, which CancelRequests closes: from then on
//   every send fails at once, those waiting for the lock included, and the
//   write under way is interrupted, until the write callback is replaced.
//   CancelRequests takes responseMutex and then sendMutex's own mutex (not
//   the lock), never both at once.
// - responseMutex, moduleDataMutex and configDataMutex are never held
//   together, and none is held while the handler runs.
class TransmissionPortListener : public ITransmissionPortListener {
  public:
    using WriteCallback = std::function<void(const std::uint8_t*, std::size_t)>;
    using Deadline = PacketSerial<TPacket<PacketHeader>>::Deadline;
    // Answers whether the frame went out whole; may give up at the deadline.
    using ReportingWriteCallback = PacketSerial<TPacket<PacketHeader>>::ReportingWriteCallback;
    using ModuleRecords = std::vector<std::vector<std::uint8_t>>;

    explicit TransmissionPortListener(IPelixTransmissionHandler& handler);
    ~TransmissionPortListener() override;
    TransmissionPortListener(const TransmissionPortListener&) = delete;
    TransmissionPortListener& operator=(const TransmissionPortListener&) = delete;

    // Any thread; waits for a send in progress. A plain write callback counts
    // every frame as written. `interrupt` makes the write under way give up
    // and later ones fail at once (CancelRequests calls it); it must not block
    // or throw, and is never called once it has been replaced. Replacing the
    // callbacks opens the gate again, unless CancelRequests closed it for good.
    void setWriteCallback(WriteCallback callback);
    void setReportingWriteCallback(ReportingWriteCallback callback,
                                   std::function<void()> interrupt = {});
    // A teardown's end of `stream`, the stream the write callback writes to,
    // once the stream's read callback is cleared: clears the write callback,
    // lets the stream go, then forgets the partial frame and gives back the
    // transmission being collected (an unplug mid-transfer keeps no pool
    // slot). With `wait` it waits for a send in progress; without it, a send
    // in progress does all that when it ends (a table's write may wait for
    // the very thread tearing down). Only one teardown of a device runs at a
    // time. Throws nothing.
    void unwire(bool wait, std::unique_ptr<ISerialIO> stream) noexcept;

    // New framer and packetiser, whose first frame begins with an extra
    // 0x00 (see PacketSerial::leadWithDelimiter); pending requests, module
    // queues and configuration bodies are kept.
    void Init() override;

    // Receive thread. Dropped before the first Init. The events among the
    // bytes reach the handler with `pass`, the receive pass they arrive in.
    void ingressBytes(const std::uint8_t* data, std::size_t length,
                      const DeviceLife::Pass* pass = nullptr);
    void ReadDataStream();

    // Application threads. Before the first Init they do nothing. The two
    // command sends answer false when the transmission did not go out whole
    // after Init: the protocol layer refused it (no pool slot, over the
    // transmission limit, no write callback; logged there) or a write failed,
    // which ends the transmission there. SendFile reports nothing. A run of
    // failed commands, raw commands and files, up to the next one that goes
    // out whole, logs one ERROR, at its first failure: the framer's "Write
    // callback not set" when that found no write callback, else the
    // listener's "Command not sent".
    bool SendCommand(const Command::CommandHeader& header, const void* body,
                     std::size_t length) override;
    bool SendRawCommand(const std::uint8_t* data, std::size_t length) override;
    void SendFile(Files::FileType type, const std::uint8_t* data, std::uint32_t length,
                  const char* path) override;

    // Sends the request with a fresh random id, written into the caller's
    // record, and blocks for up to timeoutMs for the response; the wait for
    // a send in progress and the request's own writes count against that
    // time-out. Empty on any failure; never throws. A request that did not go
    // out whole while it still had time logs "Request not sent: write
    // failed", not a time-out.
    std::optional<Response::Response> SendRequest(Request::Request& request,
                                                  int timeoutMs) override;
    // SendRequest for a full-configuration request whose body the caller
    // takes with GetConfigFullData. Bodies are kept only for requests made
    // this way, so nothing piles up for bodies no one collects.
    std::optional<Response::Response> SendConfigRequest(Request::Request& request, int timeoutMs);

    // Receive thread.
    void HandleTransmission(const Transmission::Transmission& transmission);
    void OnResponse(const Response::Response& response);

    // Module data are kept for at most the newest kModuleRecordLimit records
    // per module id and kModuleBytesLimit payload bytes in all; a record that
    // would pass either bound first drops the oldest (of its module, then of
    // all). A module's drop episode, from its first dropped record until its
    // queue is next taken from or has emptied, logs one WARNING.
    static constexpr std::size_t kModuleRecordLimit = 1024;
    static constexpr std::size_t kModuleBytesLimit = std::size_t{1} << 20;

    // Moves out every record queued for the module, oldest first.
    bool TryPopModuleDataRaw(std::uint16_t moduleId, ModuleRecords& records);
    // Moves out only the oldest record queued for the module; the rest stay.
    bool TryPopOneModuleDataRaw(std::uint16_t moduleId, std::vector<std::uint8_t>& record);
    // How many records are queued for the module.
    std::size_t ModuleRecordCount(std::uint16_t moduleId);
    // Moves out the full-configuration body stored for the request.
    bool GetConfigFullData(std::uint32_t requestId, std::vector<std::uint8_t>& body);

    // Ends every request under way at once: each answers empty and logs
    // "Request cancelled: <reason>". Closes the send gate and interrupts the
    // write under way, so every send fails at once (a request the same way)
    // until the write callback is replaced; with forGood for good, and every
    // later request is refused too (the device is going). Any thread; the
    // reason must outlive the listener.
    void CancelRequests(const char* reason, bool forGood);

    static std::uint32_t GenerateRequestId();
    // Waits up to ms for any request to be pending; whether one is.
    bool WaitForResponse(int ms);

  private:
    using Packet = TPacket<PacketHeader>;
    // What a waiting request is woken with: its response, or why it was
    // cancelled.
    struct Outcome {
        std::optional<Response::Response> response;
        const char* cancelled = nullptr;
    };
    struct PendingRequest {
        bool keepsConfigBody;                            // made by SendConfigRequest
        std::shared_ptr<std::promise<Outcome>> promise;  // its address identifies the call
    };

    // Command bodies up to this size are sent from a stack buffer (the
    // largest LED command body is 41 bytes).
    static constexpr std::size_t kShortCommandBody = 64;

    void onNewTransmission(Transmission::Transmission* transmission);
    void dispatchEvent(const std::uint8_t* payload, std::size_t length);
    // The pass of the ingressBytes under way, which the framer's and
    // packetiser's callbacks cannot carry; receive thread only.
    const DeviceLife::Pass* receivePass = nullptr;
    void dispatchResponse(const std::uint8_t* payload, std::size_t length);
    void dispatchModuleData(const std::uint8_t* payload, std::size_t length);
    void appendModuleRecord(std::uint16_t moduleId, const std::uint8_t* bytes, std::size_t length);

    // One queued record; all of them in one list, oldest first, so the
    // oldest of all is at hand when the byte bound is reached.
    struct QueuedModuleRecord {
        std::uint16_t moduleId;
        std::vector<std::uint8_t> bytes;
    };
    using ModuleRecordList = std::list<QueuedModuleRecord>;
    struct ModuleQueue {
        std::deque<ModuleRecordList::iterator> records;  // this module's, oldest first
        bool dropping = false;                           // its drop episode was logged
    };
    using ModuleQueues = std::unordered_map<std::uint16_t, ModuleQueue>;

    // Under moduleDataMutex.
    void dropOldestModuleRecord(ModuleQueues::iterator queue);
    std::vector<std::uint8_t> takeModuleRecord(ModuleQueue& queue);

    bool hasTransport();
    // Every command, raw command and file goes out here: sends the message
    // and logs the first of a run of failed sends (true before the first Init).
    bool sendCommandMessage(const std::uint8_t* message, std::size_t length,
                            Transmission::TransmissionType type);
    // send, giving up once the deadline passes, also while waiting for the
    // lock. When it failed because the gate closed, *cancelled is the reason.
    bool sendBy(const std::vector<std::uint8_t>& message, Transmission::TransmissionType type,
                Deadline deadline, const char** cancelled);
    void startReadingLocked();
    // True when the response completed a waiting request.
    bool completePending(const Response::Response& response);
    std::optional<Response::Response> sendRequest(Request::Request& request, int timeoutMs,
                                                  bool keepConfigBody);
    bool isPendingConfigRequest(std::int32_t id);
    void removePending(std::int32_t id, const void* owner);

    COBSEncoder encoder;  // outlives every framer made over it
    // sendMutex's type: a lock that a request waits for only until its
    // deadline, with a gate for the sends. A flag under a plain mutex and a
    // condition variable, since the thread sanitizer cannot follow
    // std::timed_mutex's timed wait.
    //
    // lock() is for the listener's own upkeep and always waits for the
    // holder; enter() is for sends and fails at once while the gate is
    // closed, also when it closes while the send waits.
    class SendLock {
      public:
        enum class Entry { Taken, Closed, TimedOut };

        void lock() {
            std::unique_lock<std::mutex> guard(mutex_);
            free_.wait(guard, [this] { return !held_; });
            held_ = true;
        }
        // Taken, or Closed (with the reason in *closedFor when given), or
        // TimedOut at the deadline (Deadline::max() waits as long as it takes).
        Entry enter(Deadline deadline, const char** closedFor = nullptr) {
            std::unique_lock<std::mutex> guard(mutex_);
            const auto ready = [this] { return !held_ || closedFor_ != nullptr; };
            if (deadline == Deadline::max()) {
                free_.wait(guard, ready);
            } else if (!free_.wait_until(guard, deadline, ready)) {
                return Entry::TimedOut;
            }
            if (closedFor_ != nullptr) {
                if (closedFor != nullptr) {
                    *closedFor = closedFor_;
                }
                return Entry::Closed;
            }
            held_ = true;
            return Entry::Taken;
        }
        // Takes the lock when it is free (true); else leaves the release
        // to its holder (false): the holder's unlock then runs the release
        // function still holding the lock, and lets `stream` go once the
        // lock is free. `stream` is moved from only then.
        bool lockOrLeave(std::unique_ptr<ISerialIO>& stream) {
            std::lock_guard<std::mutex> guard(mutex_);
            if (!held_) {
                held_ = true;
                return true;
            }
            releasePending_ = true;
            if (!left_) {
                left_ = std::move(stream);
            }
            // A second stream cannot come: handing one over takes the lock,
            // which runs the release first. Any other goes with the caller.
            return false;
        }
        // What the holder's unlock runs for a release left to it: `release`
        // still holding the lock, then, once the stream has gone, `after`
        // under the lock taken again. Set once, before the lock is used;
        // neither may throw.
        void setRelease(std::function<void()> release, std::function<void()> after) {
            release_ = std::move(release);
            afterRelease_ = std::move(after);
        }
        void unlock() {
            bool release = false;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                release = releasePending_;
                releasePending_ = false;
                if (!release) {
                    held_ = false;
                }
            }
            std::unique_ptr<ISerialIO> left;
            if (release) {
                release_();
                std::lock_guard<std::mutex> guard(mutex_);
                held_ = false;
                left = std::move(left_);
            }
            // Every waiter: a send woken while the gate is closed leaves
            // without the lock, and must not swallow the wake-up of another.
            free_.notify_all();
            if (release) {
                // With no lock held: its close is the application's.
                left.reset();
                lock();
                afterRelease_();
                unlock();
            }
        }
        // Closes the gate and interrupts the write under way. The interrupt
        // runs under the mutex, so the stream cannot be replaced (and then
        // destroyed) during the call; the writer holds only the flag.
        void close(const char* reason, bool forGood) {
            {
                std::lock_guard<std::mutex> guard(mutex_);
                // The first reason stays while the gate is closed, unless
                // this closes it for good.
                if (!closedForGood_ && (closedFor_ == nullptr || forGood)) {
                    closedFor_ = reason != nullptr ? reason : "cancelled";
                    closedForGood_ = forGood;
                }
                if (interrupt_) {
                    interrupt_();
                }
            }
            free_.notify_all();
        }
        // The reason the gate is closed; nullptr while it is open.
        const char* closedFor() {
            std::lock_guard<std::mutex> guard(mutex_);
            return closedFor_;
        }
        // By the lock's holder, with the new write callback: the interrupt
        // for its writes, and the gate open again unless closed for good.
        void rewire(std::function<void()> interrupt) {
            std::function<void()> previous;
            std::lock_guard<std::mutex> guard(mutex_);
            previous.swap(interrupt_);
            interrupt_ = std::move(interrupt);
            if (!closedForGood_) {
                closedFor_ = nullptr;
            }
        }

      private:
        std::mutex mutex_;
        std::condition_variable free_;
        bool held_ = false;
        const char* closedFor_ = nullptr;  // the gate is closed while set
        bool closedForGood_ = false;
        std::function<void()> interrupt_;
        bool releasePending_ = false;
        std::unique_ptr<ISerialIO> left_;
        std::function<void()> release_;
        std::function<void()> afterRelease_;
    };
    // Under sendMutex: no write callback, and the gate open again unless it
    // is closed for good.
    void clearWriteCallbackLocked() noexcept;
    // Under sendMutex, once no delivery runs: forgets the partial frame and
    // gives back the transmission being collected.
    void dropPartialLocked() noexcept;

    SendLock sendMutex;
    // Under sendMutex: how many framers Init has made, and which one a send
    // that a teardown left the unwiring to drops the partial frame of.
    std::uint64_t framerGeneration = 0;
    std::uint64_t framerToDrop = 0;
    // The last command, raw command or file failed to send, and its run of
    // failures has been logged (also set by sends the gate refused, which
    // hold no lock, and by the framer, at a run's first send without a write
    // callback).
    std::atomic<bool> commandsFailing{false};
    // Set by the first Init: a transport exists from then on.
    std::atomic<bool> initialized{false};
    std::unique_ptr<PacketSerial<Packet>> packetSerial;
    std::unique_ptr<PelixTP<Packet>> transport;
    std::mutex responseMutex;
    std::condition_variable responseCondition;
    IPelixTransmissionHandler& handler;
    std::unordered_map<std::int32_t, PendingRequest> pendingResponses;
    const char* refusedFor = nullptr;  // under responseMutex; set for good by CancelRequests
    ReportingWriteCallback writeCallback;
    std::mutex moduleDataMutex;
    ModuleRecordList moduleRecords;
    // An entry per module with at least one record queued.
    ModuleQueues moduleDataQueues;
    std::size_t moduleDataBytes = 0;  // payload bytes in moduleRecords
    std::mutex configDataMutex;
    std::unordered_map<std::uint32_t, std::vector<std::uint8_t>> configDataStore;
};

}  // namespace pelix::internal
