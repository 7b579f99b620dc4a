#pragma once

// A pseudo-terminal pair standing in for a serial device: the code under test
// opens the slave by its path, the test plays the device on the master.
//
// The pair keeps a descriptor of the slave open for its lifetime, so the
// terminal and its attributes outlive the port that opens it, and bytes the
// port wrote are not lost when the port closes before the test reads them.

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "support/Bytes.hpp"

namespace pelix::test {

class PtyPair {
  public:
    PtyPair();  // throws std::runtime_error when no pair can be had
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& slavePath() const { return slavePath_; }
    int masterFd() const { return master_; }

    // The slave's current attributes, as whoever opened it last set them.
    termios slaveAttributes() const;
    void setSlaveAttributes(const termios& attributes);
    speed_t slaveInputSpeed() const;
    speed_t slaveOutputSpeed() const;
    // Bytes waiting in the slave's input queue, not yet read by the port.
    std::size_t slaveInputPending() const;

    // Plays the device: writes all bytes to the master; false when the time-out
    // passes first.
    bool writeMaster(const Bytes& bytes,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Reads until count bytes came or the time-out passed; returns what came.
    Bytes readMaster(std::size_t count,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Reads at most max bytes, waiting up to the time-out for the first ones.
    Bytes readSomeMaster(std::size_t max,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Unplugs the device: the slave's users see a hang-up. Harmless twice.
    void closeMaster();

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

}  // namespace pelix::test
