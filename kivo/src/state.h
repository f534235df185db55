// The library's global state: one instance per process, alive from load to unload.
#pragma once

#include "kivo/kivo.h"

#include <cstdint>

namespace kivo::detail {

constexpr int RxQueue = 1;  // received packets addressed to this node
constexpr int TxQueue = 2;  // packets waiting to be handed out for sending
constexpr int SpyQueue = 3; // monitor copies of sent and good received packets

struct PacketQueue {
    PacketRecord Slots[KIVO_QUEUE_SLOTS]; // slot n (1..50) is Slots[n - 1]
    int32_t CheckInPointer;               // slot the next check-in fills, 1..50
    int32_t CheckOutPointer;              // slot the next check-out reads, 1..50
};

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

// Receiver state. The packet being collected lives directly in a PacketRecord, so that a
// completed packet is handed on without another copy: RXBuffer position p is Packet.PacketBytes
// [p - 1].
struct Receiver {
    PacketRecord Packet;   // RXBuffer; NumOfBytes and Time are set when the packet completes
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

extern LibraryState g;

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
