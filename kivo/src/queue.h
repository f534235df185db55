// The three packet queues: fixed rings of PacketRecord slots (KIVO_QUEUE_SLOTS each on the host),
// each holding one packet less than its slots (KIVO_QUEUE_CAPACITY).
#pragma once

#include "state.h"
#include "trace.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kivo::detail {

// Slots of queue 1..3. Callers pass the queue as a constant, so this folds away.
constexpr int32_t SlotsOf(int32_t queue) {
    return queue == RxQueue ? RxSlots : queue == TxQueue ? TxSlots : SpySlots;
}

// Slot n (1..SlotsOf(queue)) of queue 1..3.
inline PacketRecord& Slot(int32_t queue, int32_t n) {
    PacketRecord* ring = queue == RxQueue   ? RxArea.Ring.data()
                         : queue == TxQueue ? TxRing.data()
                                            : SpyRing.data();
    return ring[n - 1];
}

// Advances a slot pointer of queue 1..3 in place: the last slot wraps to 1.
inline void NextPointer(int32_t& pointer, int32_t queue) {
    pointer = pointer == SlotsOf(queue) ? 1 : pointer + 1;
}

// Packets held by queue 1..3, 0..slots - 1; equal pointers mean empty.
inline int32_t PacketsInQueue(int32_t queue) {
    const PacketQueue& q = g.Queues[queue - 1];
    return q.CheckOutPointer <= q.CheckInPointer
               ? q.CheckInPointer - q.CheckOutPointer
               : q.CheckInPointer + SlotsOf(queue) - q.CheckOutPointer;
}

// Bytes of a record that carry meaning: NumOfBytes itself and the packet's bytes. Copies move
// only these and the Time; the bytes past NumOfBytes are never read from a slot.
inline int32_t MeaningfulBytes(const PacketRecord& p) {
    int32_t n = p.NumOfBytes;
    if (n < 0) n = 0;
    if (n > static_cast<int32_t>(sizeof p.PacketBytes)) n = sizeof p.PacketBytes;
    return n;
}

// Copies NumOfBytes, the packet's bytes and Time; the bytes past NumOfBytes are never read from a
// slot, so they are not copied.
inline void CopyPacket(PacketRecord& to, const PacketRecord& from) {
    std::memcpy(&to, &from, offsetof(PacketRecord, PacketBytes) + MeaningfulBytes(from));
    to.Time = from.Time;
}

// Trace lines of the queues, out of line so that the Silent forms stay a few instructions.
void TraceQueueFull(int32_t queue);
void TraceQueueEmpty(int32_t queue);
void TraceCheckOut(const PacketRecord& slot, int32_t pointer, int32_t nextPointer);

// Stores a copy of packet at the tail of queue 1..3; false (nothing stored) when it is full, with
// one slot free. A queue of no slots (a build without a monitor queue) takes nothing.
template <typename Mode> inline bool CheckInPacket(const PacketRecord& packet, int32_t queue) {
    if (SlotsOf(queue) == 0) return false;
    if (PacketsInQueue(queue) >= SlotsOf(queue) - 1) {
        if constexpr (Mode::Lines) TraceQueueFull(queue);
        return false;
    }
    PacketQueue& q = g.Queues[queue - 1];
    Log<Mode>("CheckInPacket", "CheckInPointer=", q.CheckInPointer);
    PacketRecord& slot = Slot(queue, q.CheckInPointer); // CheckInPointer is always 1..slots
    if (&slot != &packet) CopyPacket(slot, packet);     // the receiver fills the free slot itself
    NextPointer(q.CheckInPointer, queue);
    return true;
}

// Takes the oldest packet out of queue 1..3 without copying it: advances the queue and returns
// the slot just taken out, or nullptr when the queue is empty. The slot keeps its contents until
// the next check-in reaches it, so the caller reads it at once.
template <typename Mode> inline const PacketRecord* CheckOutPacket(int32_t queue) {
    PacketQueue& q = g.Queues[queue - 1];
    const int32_t out = q.CheckOutPointer;
    if (out == q.CheckInPointer) { // equal pointers: empty
        if constexpr (Mode::Lines) TraceQueueEmpty(queue);
        return nullptr;
    }
    NextPointer(q.CheckOutPointer, queue);
    const PacketRecord* slot = &Slot(queue, out); // CheckOutPointer is always 1..slots
    if constexpr (Mode::Lines) TraceCheckOut(*slot, out, q.CheckOutPointer);
    return slot;
}

} // namespace kivo::detail
