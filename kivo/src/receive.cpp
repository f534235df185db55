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

// Where the receiver's places count from: the first Rx slot's packet bytes.
inline uint8_t* PlaceBase(ReceiveArea& area) {
    return reinterpret_cast<uint8_t*>(area.Ring.data()) + offsetof(PacketRecord, PacketBytes);
}

inline std::size_t PlaceOf(const uint8_t* p) {
    return static_cast<std::size_t>(p - PlaceBase(RxArea));
}

// Where the shortcut stores the next byte, and where it stops.
inline void SetShortcut(std::size_t next, std::size_t fastEnd) {
    RxArea.Next = next;
    RxArea.FastEnd = fastEnd;
}

#if defined(__GNUC__)
inline bool Likely(bool condition) {
    return __builtin_expect(condition, 1);
}
#else
inline bool Likely(bool condition) {
    return condition;
}
#endif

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
    // The time of reception. Untraced, the clock is read before the check: the read waits for
    // every instruction before it to finish, and before the check there are fewer. The check
    // takes tens of nanoseconds then, well below what a DateTime resolves (about 0.6 us today).
    // Traced, the check writes its lines first, which takes far longer, so the clock is read
    // once it has passed.
    const DateTime untracedTime = Mode::Lines ? 0.0 : Now();
    Counters& s = g.Statistics;
    if (!Receivable(packet) || !NoErrors<Mode>(packet)) {
        Add(s.RejectedPackets, 1);
        Add(s.TotalPackets, 1);
        Log<Mode>("SaveRXpacket", "********* PACKET DID NOT PASS ERRORCHECK (CRC) **********", 0);
        return true;
    }
    Log<Mode>("SaveRXPacket", "Passed errorCheck", 0);
    packet.Time = Mode::Lines ? Now() : untracedTime;
    CheckInPacket<Mode>(packet, SpyQueue); // a full SPY queue only loses the monitor copy
    if (PacketForMe<Mode>(packet)) {
        const bool queued = CheckInPacket<Mode>(packet, RxQueue); // no copy: packet is its slot
        Add(s.ReceivedPackets, 1);
        Add(s.TotalPackets, 1);
        Add(s.ReceivedBytes, static_cast<uint32_t>(packet.NumOfBytes));
        return queued;
    }
    Add(s.TotalPackets, 1);
    Log<Mode>("SaveRXPacket", "*Not my address", 0);
    return true;
}

// Hands the collected packet on. The packet was received straight into a PacketRecord (the Rx
// queue's free slot) whose first PacketLength bytes are the packet, so only its length needs
// setting. Out of line, so that the header bytes' path saves no registers for it.
template <typename Mode> [[gnu::noinline]] bool TransferPacket() {
    PacketRecord& packet = *g.RX.Packet;
    packet.NumOfBytes = static_cast<int16_t>(g.RX.PacketLength);
    if constexpr (Mode::Lines) {
        for (int32_t k = 1; k <= g.RX.PacketLength; ++k) {
            WriteDebugLog("RXByteIn,TransferPacket", "ByteCounter=", k);
            WriteDebugLog("RXByteIn,TransferPacket", "Byte=", packet.PacketBytes[k - 1]);
        }
    }
    return SaveRXPacket<Mode>(packet);
}

// The receiver state machine for one byte at position RXCounter (1 while hunting): the sync byte
// hunt, the header, and every byte of the packet that RXByteIn's shortcut does not take. Leaves
// the shortcut's Next at the next byte's place and its FastEnd where it must stop: HDB2 and the
// middle of a packet that fits the record (positions 4 .. PacketLength - 1) only need storing,
// which the Silent form leaves to the shortcut. Tracing keeps it off, so that every byte writes its
// lines.
template <typename Mode> int16_t ReceiveByte(uint8_t b) {
    Receiver& rx = g.RX;
    Log<Mode>("RXByteIn", "InByte=", b);

    if (!rx.SyncFound) {
        // A packet is collected in the Rx queue's free slot, chosen afresh while hunting: a
        // check-in may have filled the last one.
        const int32_t free = g.Queues[RxQueue - 1].CheckInPointer; // 1..slots
        rx.Packet = &Slot(RxQueue, free);
        uint8_t* const bytes = rx.Packet->PacketBytes;
        const std::size_t at = // the place of bytes[0]
            static_cast<std::size_t>(free - 1) * sizeof(PacketRecord);
        bytes[0] = b;
        if (IsSyncByte(b)) {
            rx.SyncFound = true;
            rx.RXCounter = 2;
            SetShortcut(at + 1, Mode::Lines ? at + 1 : at + 2); // HDB2
        } else {
            SetShortcut(at, at);
            Add(g.Statistics.RejectedBytes, 1);
            Log<Mode>("RXByteIn", "********* JUNK BYTE TOSSED **********", 0);
        }
        return -1;
    }

    // RXCounter never exceeds PacketLength (at most 528) while collecting. The host's record
    // holds 1042 bytes; a smaller one (firmware) keeps the first bytes of a packet too long for
    // it, which is then rejected whole.
    constexpr bool AnyPacketFits = LongestPacket <= PacketCapacity;
    const uint16_t counter = rx.RXCounter;
    uint8_t* const bytes = rx.Packet->PacketBytes;
    const std::size_t at = PlaceOf(bytes);
    if (AnyPacketFits || counter <= PacketCapacity) bytes[counter - 1] = b;
    if (counter == 3) // HDB1: the header is complete and gives the packet's length, 3..528
        rx.PacketLength = PacketSize<Mode>(bytes[1], bytes[2]);
    if (counter >= 3 && counter == rx.PacketLength) {
        const bool saved = TransferPacket<Mode>();
        rx.SyncFound = false;
        rx.RXCounter = 1;
        RxArea.FastEnd = RxArea.Next; // hunting: the next byte takes the full path, which moves on
        return saved ? -1 : 0;
    }
    rx.RXCounter = static_cast<uint16_t>(counter + 1);
    // The next byte's place; one past the record's bytes for the rest of a packet too long for it.
    const std::size_t next =
        at + (AnyPacketFits || counter < PacketCapacity ? counter : PacketCapacity);
    const bool middle = counter >= 3 && (AnyPacketFits || rx.PacketLength <= PacketCapacity);
    SetShortcut(next, !Mode::Lines && middle ? at + rx.PacketLength - 1 : next);
    return -1;
}

// The traced form apart, so that the untraced one saves no registers for it.
[[gnu::noinline, gnu::cold]] int16_t ReceiveByteTraced(uint8_t b) {
    return ReceiveByte<Traced>(b);
}

// Every byte that RXByteIn's shortcut does not take. Out of line so that the shortcut saves no
// registers and makes no call.
[[gnu::noinline]] int16_t RXByteInSlow(uint8_t b) {
    Receiver& rx = g.RX;
    // The bytes the shortcut stored since the last byte of this path, and this one.
    const auto shortcut = static_cast<uint16_t>(RxArea.Next - rx.Counted);
    rx.RXCounter = static_cast<uint16_t>(rx.RXCounter + shortcut);
    Add(g.Statistics.TotalBytes, uint32_t{shortcut} + 1);
    const int16_t result = Tracing() ? ReceiveByteTraced(b) : ReceiveByte<Silent>(b);
    rx.Counted = RxArea.Next;
    return result;
}

} // namespace

void ReceiverStartup() {
    Receiver& rx = g.RX;
    rx.Packet = &Slot(RxQueue, g.Queues[RxQueue - 1].CheckInPointer);
    rx.RXCounter = 1;
    rx.PacketLength = 0;
    rx.SyncFound = false;
    const std::size_t at = PlaceOf(rx.Packet->PacketBytes);
    SetShortcut(at, at);
    rx.Counted = at;
}

void ReceiverTracingOn() {
    CountAllBytes();
    RxArea.FastEnd = RxArea.Next;
}

uint32_t UncountedBytes() {
    return static_cast<uint32_t>(RxArea.Next - g.RX.Counted);
}

// The shortcut's bytes move from pending into RXCounter and TotalBytes.
void CountAllBytes() {
    const auto shortcut = static_cast<uint16_t>(UncountedBytes());
    g.RX.RXCounter = static_cast<uint16_t>(g.RX.RXCounter + shortcut);
    Add(g.Statistics.TotalBytes, shortcut);
    g.RX.Counted = RxArea.Next;
}

// The shortcut's bytes so far count for the position but not for TotalBytes.
void ForgetUncountedBytes() {
    const auto shortcut = static_cast<uint16_t>(UncountedBytes());
    g.RX.RXCounter = static_cast<uint16_t>(g.RX.RXCounter + shortcut);
    g.RX.Counted = RxArea.Next;
}

uint16_t RXCounter() {
    return static_cast<uint16_t>(g.RX.RXCounter + UncountedBytes());
}

// Drops the packet being collected, if any: its bytes were counted in TotalBytes as they came in
// and stay counted there alone, as the bytes of a packet that fails its check do. The slot stays
// the Rx queue's free one; the next byte takes the full path, which hunts from the slot's start.
void DropPartialPacket() {
    Receiver& rx = g.RX;
    if (!rx.SyncFound) return;
    CountAllBytes();
    Trace("RXLineQuiet", "Dropped=", rx.RXCounter - 1);
    rx.SyncFound = false;
    rx.RXCounter = 1;
    RxArea.FastEnd = RxArea.Next;
}

} // namespace kivo::detail

using namespace kivo::detail;

extern "C" KIVO_API int16_t KIVO_CALL RXByteIn(int32_t InByte) {
    const uint8_t b = static_cast<uint8_t>(InByte); // only the low 8 bits carry the byte
    // The common case: HDB2 or a byte in the middle of a packet with tracing off, which only
    // needs storing. FastEnd is Next itself except in that case, so the test fails for every
    // other byte; the byte is counted later (see Receiver). The shortcut is the straight line
    // and the full path the branch away: a taken branch on every byte costs measurable time.
    //
    // Each call waits for the place the previous one stored. The area is reached through a
    // register rather than by its address: processors that pass a stored value on to a later load
    // of it while renaming (AMD Zen 2 and later) do so only for register-based addresses, and
    // then that wait is gone. The bytes sit at a displacement from the register, unlike the
    // place itself, so that the byte store is not mistaken for a store of the place.
    ReceiveArea* area = &RxArea;
#if defined(__GNUC__)
    __asm__("" : "+r"(area)); // the address is now opaque to the compiler: it stays in a register
#endif
    const std::size_t next = area->Next;
    if (Likely(next < area->FastEnd)) {
        PlaceBase(*area)[next] = b;
        area->Next = next + 1;
        return -1;
    }
    return RXByteInSlow(b);
}

extern "C" KIVO_API void KIVO_CALL RXLineQuiet(void) {
    DropPartialPacket();
}
