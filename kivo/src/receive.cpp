// The receive path: RXByteIn assembles packets from the byte stream by the sync byte and the
// length the header announces, checks them and files them into the SPY and Rx queues.
#include "checks.h"
#include "clock.h"
#include "header.h"
#include "queue.h"
#include "state.h"
#include "trace.h"

#include <cstddef>

namespace kivo::detail {

namespace {

// The address filter: for this node, or broadcast. Addresses compare by value, not by width.
template <typename Mode> bool PacketForMe(const PacketRecord& packet) {
    const int32_t destination = DestinationAddress<Mode>(packet);
    const int32_t me = ReadMyAddress<Mode>();
    return destination == me || destination == KIVO_BROADCAST_ADDRESS;
}

// A build with smaller records or without some check methods (firmware) cannot take every
// packet a header can announce: one longer than PacketBytes holds, with more data bytes than a
// data record holds, or whose EDM names a check method left out is rejected like a packet that
// fails its check. The host library takes every packet.
bool Receivable(const PacketRecord& packet) {
    if (LongestPacket <= PacketCapacity && MaxDataBytes == 512 && HasCheck(2) && HasCheck(3) &&
        HasCheck(4) && HasCheck(5))
        return true;
    const HeaderFields h = SplitHeader(packet.PacketBytes[1], packet.PacketBytes[2]);
    return packet.NumOfBytes <= PacketCapacity && NDBSize[h.NDB] <= MaxDataBytes && HasCheck(h.EDM);
}

// Checks a completed packet and files it. Returns false only when a good packet for this node
// found the Rx queue full.
template <typename Mode> bool SaveRXPacket(PacketRecord& packet) {
    Counters& s = g.Statistics;
    if (!Receivable(packet) || !NoErrors<Mode>(packet)) {
        Add(s.RejectedPackets, 1);
        Add(s.TotalPackets, 1);
        Log<Mode>("SaveRXpacket", "********* PACKET DID NOT PASS ERRORCHECK (CRC) **********", 0);
        return true;
    }
    Log<Mode>("SaveRXPacket", "Passed errorCheck", 0);
    packet.Time = Now();
    CheckInPacket<Mode>(packet, SpyQueue); // a full SPY queue only loses the monitor copy
    if (PacketForMe<Mode>(packet)) {
        const bool queued = CheckInPacket<Mode>(packet, RxQueue);
        Add(s.ReceivedPackets, 1);
        Add(s.TotalPackets, 1);
        Add(s.ReceivedBytes, static_cast<uint32_t>(packet.NumOfBytes));
        return queued;
    }
    Add(s.TotalPackets, 1);
    Log<Mode>("SaveRXPacket", "*Not my address", 0);
    return true;
}

// Hands the collected packet on. The receive buffer already is a PacketRecord whose first
// PacketLength bytes are the packet, so only its length needs setting.
template <typename Mode> bool TransferPacket() {
    PacketRecord& packet = RXPacket;
    packet.NumOfBytes = static_cast<int16_t>(g.RX.PacketLength);
    if constexpr (Mode::Lines) {
        for (int32_t k = 1; k <= g.RX.PacketLength; ++k) {
            WriteDebugLog("RXByteIn,TransferPacket", "ByteCounter=", k);
            WriteDebugLog("RXByteIn,TransferPacket", "Byte=", packet.PacketBytes[k - 1]);
        }
    }
    return SaveRXPacket<Mode>(packet);
}

// The receiver state machine for one byte: the sync byte hunt, the two header bytes, and every
// byte while collecting. RXByteIn sends only the bytes its shortcut does not cover here.
template <typename Mode> int16_t ReceiveByte(uint8_t b) {
    Receiver& rx = g.RX;
    Log<Mode>("RXByteIn", "InByte=", b);

    // RXCounter is 1 while hunting and never exceeds PacketLength (at most 528) while collecting.
    // The host's buffer holds 1042 bytes; a smaller one (firmware) keeps the first bytes of a
    // packet too long for it, which is then rejected whole.
    if (LongestPacket <= PacketCapacity || rx.RXCounter <= PacketCapacity)
        RXPacket.PacketBytes[rx.RXCounter - 1] = b;

    if (!rx.SyncFound) {
        if (IsSyncByte(b)) {
            rx.SyncFound = true;
            rx.RXCounter = 2;
        } else {
            Add(g.Statistics.RejectedBytes, 1);
            Log<Mode>("RXByteIn", "********* JUNK BYTE TOSSED **********", 0);
        }
        return -1;
    }

    switch (rx.RXCounter) {
    case 2: // HDB2
        rx.RXCounter = 3;
        return -1;
    case 3: // HDB1: the header is complete and gives the packet's length, 3..528
        rx.PacketLength = PacketSize<Mode>(RXPacket.PacketBytes[1], RXPacket.PacketBytes[2]);
        // The shortcut stays off while tracing (every byte then writes its lines here) and for a
        // packet longer than the buffer (whose bytes past it are not stored).
        rx.MiddleBytes = Mode::Lines || rx.PacketLength < 4 || rx.PacketLength > PacketCapacity
                             ? 0
                             : rx.PacketLength - 4;
        [[fallthrough]];
    default:
        if (rx.RXCounter == rx.PacketLength) {
            const bool saved = TransferPacket<Mode>();
            rx.RXCounter = 1;
            rx.SyncFound = false;
            return saved ? -1 : 0;
        }
        ++rx.RXCounter;
        return -1;
    }
}

// Out of line so that RXByteIn's common case saves no registers and makes no call.
[[gnu::noinline]] int16_t RXByteInSlow(uint8_t b) {
    if (Tracing()) return ReceiveByte<Traced>(b);
    return ReceiveByte<Silent>(b);
}

} // namespace

void ReceiverTracingOn() {
    g.RX.MiddleBytes = 0;
}

} // namespace kivo::detail

using namespace kivo::detail;

extern "C" KIVO_API int16_t KIVO_CALL RXByteIn(int32_t InByte) {
    const uint8_t b = static_cast<uint8_t>(InByte); // only the low 8 bits carry the byte
    Receiver& rx = g.RX;
    Add(g.Statistics.TotalBytes, 1);

    // The common case: a byte in the middle of a packet, tracing off. RXCounter is 1 exactly
    // while hunting, 2 and 3 for the header bytes, so counter - 4 wraps to a large value for
    // those; MiddleBytes is 0 while tracing is on. Below the packet's last byte the byte only
    // needs storing.
    const uint16_t counter = rx.RXCounter;
    if (static_cast<uint16_t>(counter - 4) < rx.MiddleBytes) {
        // 4 <= counter < PacketLength <= PacketCapacity (MiddleBytes is 0 for a longer packet)
        RXPacket.PacketBytes[std::size_t{counter} - 1] = b;
        rx.RXCounter = static_cast<uint16_t>(counter + 1);
        return -1;
    }
    return RXByteInSlow(b);
}
