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

bool CheckInPacketTraced(const PacketRecord& packet, int32_t queue) {
    if (PacketsInQueue(queue) >= QueueSlots - 1) {
        WriteDebugLog("CheckInPacket, ************** BUFFER IS FULL ***********", QueueNames,
                      queue);
        return false;
    }
    PacketQueue& q = g.Queues[queue - 1];
    WriteDebugLog("CheckInPacket", "CheckInPointer=", q.CheckInPointer);
    CopyPacket(q.Slots[q.CheckInPointer - 1], packet); // CheckInPointer is always 1..50
    NextPointer(q.CheckInPointer);
    return true;
}

const PacketRecord* TakeOutPacketTraced(int32_t queue) {
    if (PacketsInQueue(queue) == 0) {
        WriteDebugLog("CheckOutPacket,Buffer is empty", QueueNames, queue);
        return nullptr;
    }
    PacketQueue& q = g.Queues[queue - 1];
    WriteDebugLog("CheckOutPacket", "CheckOutPointer=", q.CheckOutPointer);
    const PacketRecord* slot = &q.Slots[q.CheckOutPointer - 1]; // CheckOutPointer is 1..50
    NextPointer(q.CheckOutPointer);
    TraceCheckOutTime(*slot, q.CheckOutPointer);
    return slot;
}

} // namespace kivo::detail
