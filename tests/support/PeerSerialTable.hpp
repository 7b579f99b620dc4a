#pragma once

// A C byte-stream table (pelix_serial_io) whose far end is the scripted test
// peer: what an application hands to pelix_ConnectIO_internal, in memory.
//
// Each PeerSerialTable is one stream of the peer. The table's close releases
// that stream (waiting for a delivery in progress, like a port joining its
// reader) and is counted; a stream the library never took is released by the
// fixture's destructor. The fixture must outlive every use of its table.
// Threads: the read callback runs on the peer thread; the counters may be
// read from any thread.

#include <atomic>
#include <memory>
#include <vector>

#include "pelix/pelix_types.h"
#include "support/TestPeer.hpp"

namespace pelix::test {

// Which slots the table fills.
struct TableSlots {
    bool write = true;
    bool writeAll = true;
    bool setReadCallback = true;
    bool close = true;
};

class PeerSerialTable {
  public:
    explicit PeerSerialTable(TestPeer& peer, TableSlots slots = {});
    ~PeerSerialTable();
    PeerSerialTable(const PeerSerialTable&) = delete;
    PeerSerialTable& operator=(const PeerSerialTable&) = delete;

    // The table to hand over; the same every time.
    const pelix_serial_io& table() const { return table_; }

    int writeCalls() const;
    int writeAllCalls() const;
    int setReadCallbackCalls() const;
    int closeCalls() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
    pelix_serial_io table_{};
};

// A device handle of one model (create function given) connected over a
// PeerSerialTable. The destructor destroys the handle (disconnecting it)
// before the tables and the peer go; every table made stays alive till then.
class HandleOnPeer {
  public:
    using CreateFunction = pelix_error (*)(orb_base_t*);

    explicit HandleOnPeer(CreateFunction create);
    ~HandleOnPeer();
    HandleOnPeer(const HandleOnPeer&) = delete;
    HandleOnPeer& operator=(const HandleOnPeer&) = delete;

    // pelix_ConnectIO_internal over a new table; then forgets the handshake
    // traffic. The result code.
    pelix_error connect(TableSlots slots = {});
    // The table of the latest connect.
    PeerSerialTable& table() { return *tables.back(); }
    // Everything the host sent since connect (or the last call), decoded.
    std::vector<HostMessage> sent();

    TestPeer peer;
    std::vector<std::unique_ptr<PeerSerialTable>> tables;
    orb_base_t handle{};
};

}  // namespace pelix::test
