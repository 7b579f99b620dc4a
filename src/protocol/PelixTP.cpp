#include "protocol/PelixTP.hpp"

namespace pelix::internal {

// Both packet forms are compiled here once; the CAN form is never constructed
// by the library but must stay buildable.
template class PacketSerial<TPacket<PacketHeader>>;
template class PacketSerial<TPacket<PacketCANHeader>>;
template class PelixTP<TPacket<PacketHeader>>;
template class PelixTP<TPacket<PacketCANHeader>>;

}  // namespace pelix::internal
