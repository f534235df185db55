// The library's global state: one instance per process, alive from load to unload.
#pragma once

#include "config.h"
#include "kivo/kivo.h"

#include <array>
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

// Slot n (1..slots) of a queue is element n - 1 of its ring.
extern std::array<PacketRecord, RxSlots> RxRing;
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

// Receiver state. The packet being collected lives directly in a PacketRecord (RXPacket), so that
// a completed packet is handed on without another copy.
struct Receiver {
    uint16_t RXCounter;    // position the next byte is stored at; 1 while hunting
    uint16_t PacketLength; // length announced by the header, valid once position 3 is in
    bool SyncFound;        // false while hunting for a sync byte, true while collecting
    // Positions 4 .. 3 + MiddleBytes of the packet being collected only need storing (they are
    // neither header bytes nor its last byte). Owned by the receive path: set when the header
    // completes with tracing off, and cleared when tracing goes on (ReceiverTracingOn). 0 sends
    // every byte through the full state machine, which is always correct.
    uint16_t MiddleBytes;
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

// The receive buffer: RXBuffer position p is RXPacket.PacketBytes[p - 1]; NumOfBytes and Time are
// set when the packet completes.
extern PacketRecord RXPacket;

// Wrapping counter arithmetic.
inline void Add(uint32_t& counter, uint32_t amount) {
    counter += amount;
}

// Gives the state its values at load: tracing off, receiver hunting, queues empty, statistics
// cleared. Runs once when the library is loaded.
void Startup();

// Called when tracing goes on: the receiver's untraced shortcut would skip its trace lines.
void ReceiverTracingOn();

} // namespace kivo::detail
