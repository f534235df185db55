// The library's global state: one instance per process, alive from load to unload.
#pragma once

#include "config.h"
#include "kivo/kivo.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace kivo::detail {

constexpr int RxQueue = 1;  // received packets addressed to this node
constexpr int TxQueue = 2;  // packets waiting to be handed out for sending
constexpr int SpyQueue = 3; // monitor copies of sent and good received packets

// The pointers of one ring of slots; the slots themselves are the rings below, kept apart from
// the pointers so that they start as zero storage.
struct PacketQueue {
    int32_t CheckInPointer;  // slot the next check-in fills, 1..slots
    int32_t CheckOutPointer; // slot the next check-out reads, 1..slots
};

// The Rx ring together with the place of the receiver's shortcut (see Receiver), in one object
// so that RXByteIn reaches the place, its limit and the bytes from one base register. Places are
// byte offsets from the first slot's PacketBytes, so that the area starts as zero storage.
struct ReceiveArea {
    std::size_t Next;    // where the next byte is stored (in the record g.RX.Packet)
    std::size_t FastEnd; // the bytes stored below this offset need nothing else; Next when the
                         // next byte must take the full path
    std::array<PacketRecord, RxSlots> Ring;
};

// Slot n (1..slots) of a queue is element n - 1 of its ring.
extern ReceiveArea RxArea;
extern std::array<PacketRecord, TxSlots> TxRing;
extern std::array<PacketRecord, SpySlots> SpyRing;

// The counters are kept unsigned so that wrapping is defined; GetStatistics copies them out
// bit for bit into the signed fields of a StatisticsRecord.
struct Counters {
    uint32_t RejectedPackets;
    uint32_t TransmittedPackets;
    uint32_t ReceivedPackets;
    uint32_t TotalPackets;
    uint32_t RejectedBytes;
    uint32_t TransmittedBytes;
    uint32_t ReceivedBytes;
    uint32_t TotalBytes;
    DateTime StatisticsSince;
};
static_assert(sizeof(Counters) == sizeof(StatisticsRecord), "counters mirror StatisticsRecord");

// Receiver state. The packet being collected is stored straight into the Rx queue's free slot
// (a ring always has one), so that a packet for this node is checked in without a copy. While
// hunting the slot is chosen afresh at every byte; while collecting only the receiver itself
// checks packets into the Rx queue, so the slot stays free.
//
// HDB2 and the bytes in the middle of a packet only need storing: RXByteIn's shortcut stores them
// at RxArea.Next without counting them, and RXCounter and TotalBytes catch up from Counted
// whenever a byte takes the full path or the counters are read or cleared.
struct Receiver {
    PacketRecord* Packet;  // the record being filled, the Rx queue's free slot
    std::size_t Counted;   // RXCounter and TotalBytes count the bytes stored before this offset
    uint16_t RXCounter;    // position the next byte is stored at, less the shortcut's bytes since
                           // Counted (see RXCounter()); 1 while hunting
    uint16_t PacketLength; // length announced by the header, valid once position 3 is in
    bool SyncFound;        // false while hunting for a sync byte, true while collecting
};

struct LibraryState {
    bool DebugMode;
    int32_t MyAddress;
    Counters Statistics;
    PacketQueue Queues[3]; // queue number q is Queues[q - 1]
    Receiver RX;
};

// The state's values at load are its constant initialiser (state.cpp), so it is correct without
// any start-up code: a firmware runs no constructors. Startup() sets the same values again.
extern LibraryState g;

// Wrapping counter arithmetic.
inline void Add(uint32_t& counter, uint32_t amount) {
    counter += amount;
}

// Gives the state its values at load: tracing off, receiver hunting, queues empty, statistics
// cleared. Runs once when the library is loaded.
void Startup();

// The receiver's side of the switch and the counters (receive.cpp).
void ReceiverStartup();      // hunting, into the Rx queue's free slot
void ReceiverTracingOn();    // the untraced shortcut would skip trace lines: off
uint32_t UncountedBytes();   // bytes stored by the shortcut and not yet in TotalBytes
void CountAllBytes();        // TotalBytes now counts every byte received so far
void ForgetUncountedBytes(); // the shortcut's bytes so far are not to be counted
uint16_t RXCounter();        // position the next byte is stored at; 1 while hunting
void DropPartialPacket();    // back to hunting; the packet being collected is lost

} // namespace kivo::detail
