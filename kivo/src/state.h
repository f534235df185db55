// The library's state, one instance per bus: the default instance that the eleven exports use,
// alive from load to unload, and the instances that callers keep in storage of their own.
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

// The positions of one ring of slots, as slot indices 0..slots - 1; the trace lines number the
// slots from 1 (index + 1). Both 0 is an empty queue, so that zero storage is a started queue.
struct PacketQueue {
    int32_t CheckIn;  // slot the next check-in fills
    int32_t CheckOut; // slot the next check-out reads
};

// The Rx ring together with the place of the receiver's shortcut (see Receiver), in one object
// so that RXByteIn reaches the place, its limit and the bytes from one base register. Places are
// byte offsets from the first slot's PacketBytes, so that the area starts as zero storage.
struct ReceiveArea {
    std::size_t Next;    // where the next byte is stored (in the slot at RX.Start)
    std::size_t FastEnd; // the bytes stored below this offset need nothing else; Next when the
                         // next byte must take the full path
    std::array<PacketRecord, RxSlots> Ring;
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

// Receiver state. The packet being collected is stored straight into the Rx queue's free slot
// (a ring always has one), so that a packet for this node is checked in without a copy. While
// hunting the slot is chosen afresh at every byte; while collecting only the receiver itself
// checks packets into the Rx queue, so the slot stays free.
//
// HDB2 and the bytes in the middle of a packet only need storing: RXByteIn's shortcut stores them
// at RxArea.Next without counting them, and Stored and TotalBytes catch up from Counted whenever
// a byte takes the full path or the counters are read or cleared. All zero is hunting at the
// first slot.
struct Receiver {
    std::size_t Start;     // place of the record being filled, the Rx queue's free slot
    std::size_t Counted;   // Stored and TotalBytes count the bytes stored before this place
    uint16_t Stored;       // bytes of the packet stored, less the shortcut's bytes since Counted
                           // (see RXCounter()); 0 while hunting
    uint16_t PacketLength; // length announced by the header, valid once position 3 is in
    bool SyncFound;        // false while hunting for a sync byte, true while collecting
};

} // namespace kivo::detail

// One instance: every item of the library's state. All zero bytes are an instance as start-up
// leaves it, but for StatisticsSince, so that the default instance lives in zero storage and a
// firmware needs no start-up code for it.
struct KivoInstance {
    kivo::detail::ReceiveArea RxArea; // first: RXByteIn reaches it at the instance's address
    // Before the byte-sized switch: without a monitor queue (firmware) the empty ring's one byte
    // then sits in the padding before MyAddress instead of adding 8 bytes at the end.
    std::array<PacketRecord, kivo::detail::SpySlots> SpyRing;
    bool DebugMode; // the trace switch; only the default instance's is ever on
    int32_t MyAddress;
    kivo::detail::Counters Statistics;
    kivo::detail::PacketQueue Queues[3]; // queue number q is Queues[q - 1]
    kivo::detail::Receiver RX;
    std::array<PacketRecord, kivo::detail::TxSlots> TxRing;
};

namespace kivo::detail {

using Instance = KivoInstance;

static_assert(sizeof(Instance) <= KIVO_INSTANCE_BYTES,
              "KIVO_INSTANCE_BYTES must hold an instance: raise KIVO_INSTANCE_STATE_BYTES");
static_assert(alignof(Instance) <= alignof(KivoInstanceStorage),
              "KivoInstanceStorage must be aligned for an instance");

// The default instance, which the eleven exports and the trace file belong to.
extern Instance g;

// Wrapping counter arithmetic.
inline void Add(uint32_t& counter, uint32_t amount) {
    counter += amount;
}

// Gives an instance its values at start-up: tracing off, receiver hunting, queues empty,
// statistics cleared, StatisticsSince now. The own address is left alone. Runs once for the
// default instance when the library is loaded.
void Startup(Instance& k);

// Clears the counters and sets StatisticsSince to now (ClearStatistics).
void ClearCounters(Instance& k);

// The receiver's side of the switch and the counters (receive.cpp).
void ReceiverStartup(Instance& k);          // hunting, into the Rx queue's free slot
void ReceiverTracingOn(Instance& k);        // the untraced shortcut would skip trace lines: off
uint32_t UncountedBytes(const Instance& k); // bytes stored by the shortcut, not in TotalBytes
void CountAllBytes(Instance& k);            // TotalBytes now counts every byte received so far
void ForgetUncountedBytes(Instance& k);     // the shortcut's bytes so far are not to be counted
uint16_t RXCounter(const Instance& k);      // position the next byte is stored at; 1 while hunting
void DropPartialPacket(Instance& k);        // back to hunting; the packet being collected is lost

} // namespace kivo::detail
