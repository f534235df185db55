// The three packet queues: fixed rings of 50 PacketRecord slots, 49 packets at most each.
#pragma once

#include "state.h"
#include "trace.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kivo::detail {

// Advances a slot pointer in place: 50 wraps to 1.
inline void NextPointer(int32_t& pointer) {
    pointer = pointer == QueueSlots ? 1 : pointer + 1;
}

// Packets held by queue 1..3, 0..49; equal pointers mean empty.
inline int32_t PacketsInQueue(int32_t queue) {
    const PacketQueue& q = g.Queues[queue - 1];
    return q.CheckOutPointer <= q.CheckInPointer
               ? q.CheckInPointer - q.CheckOutPointer
               : q.CheckInPointer + QueueSlots - q.CheckOutPointer;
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

// The traced forms, line by line; the inline forms below call them while tracing is on.
bool CheckInPacketTraced(const PacketRecord& packet, int32_t queue);
const PacketRecord* TakeOutPacketTraced(int32_t queue);

// Stores a copy of packet at the tail of queue 1..3; false (nothing stored) when it holds 49.
inline bool CheckInPacket(const PacketRecord& packet, int32_t queue) {
    if (Tracing()) return CheckInPacketTraced(packet, queue);
    if (PacketsInQueue(queue) >= QueueSlots - 1) return false;
    PacketQueue& q = g.Queues[queue - 1];
    CopyPacket(q.Slots[q.CheckInPointer - 1], packet); // CheckInPointer is always 1..50
    NextPointer(q.CheckInPointer);
    return true;
}

// The check-out without the copy: advances the queue and returns the slot just taken out. The
// slot keeps its contents until the next check-in reaches it, so the caller reads it at once.
// nullptr when the queue is empty. Writes the same trace lines as CheckOutPacket.
inline const PacketRecord* TakeOutPacket(int32_t queue) {
    if (Tracing()) return TakeOutPacketTraced(queue);
    PacketQueue& q = g.Queues[queue - 1];
    const int32_t out = q.CheckOutPointer;
    if (out == q.CheckInPointer) return nullptr; // equal pointers: empty
    NextPointer(q.CheckOutPointer);
    return &q.Slots[out - 1]; // CheckOutPointer is always 1..50
}

// Moves the oldest packet of queue 1..3 into packet; false, packet untouched, when empty.
inline bool CheckOutPacket(PacketRecord& packet, int32_t queue) {
    const PacketRecord* slot = TakeOutPacket(queue);
    if (slot == nullptr) return false;
    CopyPacket(packet, *slot);
    return true;
}

} // namespace kivo::detail
