#include "queue.h"

#include "clock.h"
#include "trace.h"

#include <cstring>

namespace kivo::detail {

namespace {

constexpr const char* QueueNames = "1=Rx, 2=TX, 3=SPY";

// Kept out of line: only the traced path formats a time.
void TraceCheckOutTime(const PacketRecord& packet, int32_t nextPointer) {
    char text[16];
    FormatTimeOfDay(packet.Time, text);
    WriteDebugLog("CheckOutPacket,Packet.Time=", text, nextPointer);
}

} // namespace

void CopyPacket(PacketRecord& to, const PacketRecord& from) {
    std::memcpy(&to, &from, offsetof(PacketRecord, PacketBytes) + MeaningfulBytes(from));
    to.Time = from.Time;
}

bool CheckInPacket(const PacketRecord& packet, int32_t queue) {
    if (PacketsInQueue(queue) >= QueueSlots - 1) {
        Trace("CheckInPacket, ************** BUFFER IS FULL ***********", QueueNames, queue);
        return false;
    }
    PacketQueue& q = g.Queues[queue - 1];
    Trace("CheckInPacket", "CheckInPointer=", q.CheckInPointer);
    CopyPacket(q.Slots[q.CheckInPointer - 1], packet); // CheckInPointer is always 1..50
    NextPointer(q.CheckInPointer);
    return true;
}

const PacketRecord* TakeOutPacket(int32_t queue) {
    if (PacketsInQueue(queue) == 0) {
        Trace("CheckOutPacket,Buffer is empty", QueueNames, queue);
        return nullptr;
    }
    PacketQueue& q = g.Queues[queue - 1];
    Trace("CheckOutPacket", "CheckOutPointer=", q.CheckOutPointer);
    const PacketRecord* slot = &q.Slots[q.CheckOutPointer - 1]; // CheckOutPointer is 1..50
    NextPointer(q.CheckOutPointer);
    if (Tracing()) TraceCheckOutTime(*slot, q.CheckOutPointer);
    return slot;
}

bool CheckOutPacket(PacketRecord& packet, int32_t queue) {
    const PacketRecord* slot = TakeOutPacket(queue);
    if (slot == nullptr) return false;
    CopyPacket(packet, *slot);
    return true;
}

} // namespace kivo::detail
