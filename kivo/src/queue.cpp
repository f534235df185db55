#include "queue.h"

#include "clock.h"
#include "trace.h"

namespace kivo::detail {

namespace {

constexpr const char* QueueNames = "1=Rx, 2=TX, 3=SPY";

} // namespace

void TraceQueueFull(int32_t queue) {
    WriteDebugLog("CheckInPacket, ************** BUFFER IS FULL ***********", QueueNames, queue);
}

void TraceQueueEmpty(int32_t queue) {
    WriteDebugLog("CheckOutPacket,Buffer is empty", QueueNames, queue);
}

// The slot read, then the packet's time of day with the slot the next check-out reads.
void TraceCheckOut(const PacketRecord& slot, int32_t number, int32_t nextNumber) {
    WriteDebugLog("CheckOutPacket", "CheckOutPointer=", number);
    char text[16];
    FormatTimeOfDay(slot.Time, text);
    WriteDebugLog("CheckOutPacket,Packet.Time=", text, nextNumber);
}

} // namespace kivo::detail
