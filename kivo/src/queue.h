// The three packet queues of an instance: fixed rings of PacketRecord slots (KIVO_QUEUE_SLOTS
// each on the host), each holding one packet less than its slots (KIVO_QUEUE_CAPACITY).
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

// Slot index i (0..SlotsOf(queue) - 1) of queue 1..3.
inline PacketRecord& Slot(Instance& k, int32_t queue, int32_t i) {
    PacketRecord* ring = queue == RxQueue   ? k.RxArea.Ring.data()
                         : queue == TxQueue ? k.TxRing.data()
                                            : k.SpyRing.data();
    return ring[i];
}

// Advances a slot index of queue 1..3 in place: the last slot wraps to the first.
inline void NextSlot(int32_t& index, int32_t queue) {
    index = index == SlotsOf(queue) - 1 ? 0 : index + 1;
}

// Packets held by queue 1..3, 0..slots - 1; equal indices mean empty.
inline int32_t PacketsInQueue(const Instance& k, int32_t queue) {
    const PacketQueue& q = k.Queues[queue - 1];
    return q.CheckOut <= q.CheckIn ? q.CheckIn - q.CheckOut
                                   : q.CheckIn + SlotsOf(queue) - q.CheckOut;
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

// Trace lines of the queues, out of line so that the Silent forms stay a few instructions. Slot
// numbers are given as the lines show them, counted from 1.
void TraceQueueFull(int32_t queue);
void TraceQueueEmpty(int32_t queue);
void TraceCheckOut(const PacketRecord& slot, int32_t number, int32_t nextNumber);

// Stores a copy of packet at the tail of queue 1..3; false (nothing stored) when it is full, with
// one slot free. A queue of no slots (a build without a monitor queue) takes nothing.
template <typename Mode>
inline bool CheckInPacket(Instance& k, const PacketRecord& packet, int32_t queue) {
    if (SlotsOf(queue) == 0) return false;
    if (PacketsInQueue(k, queue) >= SlotsOf(queue) - 1) {
        if constexpr (Mode::Lines) TraceQueueFull(queue);
        return false;
    }
    PacketQueue& q = k.Queues[queue - 1];
    Log<Mode>("CheckInPacket", "CheckInPointer=", q.CheckIn + 1);
    PacketRecord& slot = Slot(k, queue, q.CheckIn); // CheckIn is always 0..slots - 1
    if (&slot != &packet) CopyPacket(slot, packet); // the receiver fills the free slot itself
    NextSlot(q.CheckIn, queue);
    return true;
}

// Takes the oldest packet out of queue 1..3 without copying it: advances the queue and returns
// the slot just taken out, or nullptr when the queue is empty. The slot keeps its contents until
// the next check-in reaches it, so the caller reads it at once.
template <typename Mode> inline const PacketRecord* CheckOutPacket(Instance& k, int32_t queue) {
    PacketQueue& q = k.Queues[queue - 1];
    const int32_t out = q.CheckOut;
    if (out == q.CheckIn) { // equal indices: empty
        if constexpr (Mode::Lines) TraceQueueEmpty(queue);
        return nullptr;
    }
    NextSlot(q.CheckOut, queue);
    const PacketRecord* slot = &Slot(k, queue, out); // CheckOut is always 0..slots - 1
    if constexpr (Mode::Lines) TraceCheckOut(*slot, out + 1, q.CheckOut + 1);
    return slot;
}

} // namespace kivo::detail
