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

// The Rx slot whose packet bytes are at `place`, a multiple of the record's size: the record
// starts as far from the first slot as its bytes lie from the first slot's bytes.
inline PacketRecord& RecordAt(Instance& k, std::size_t place) {
    return *reinterpret_cast<PacketRecord*>(reinterpret_cast<uint8_t*>(k.RxArea.Ring.data()) +
                                            place);
}

// Where the shortcut stores the next byte, and where it stops.
inline void SetShortcut(Instance& k, std::size_t next, std::size_t fastEnd) {
    k.RxArea.Next = next;
    k.RxArea.FastEnd = fastEnd;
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
template <typename Mode> bool PacketForMe(const Instance& k, const PacketRecord& packet) {
    const int32_t destination = DestinationAddress<Mode>(packet);
    const int32_t me = ReadMyAddress<Mode>(k);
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
template <typename Mode> bool SaveRXPacket(Instance& k, PacketRecord& packet) {
    // The time of reception. Untraced, the clock is read before the check: the read waits for
    // every instruction before it to finish, and before the check there are fewer. The check
    // takes tens of nanoseconds then, well below what a DateTime resolves (about 0.6 us today).
    // Traced, the check writes its lines first, which takes far longer, so the clock is read
    // once it has passed.
    const DateTime untracedTime = Mode::Lines ? 0.0 : Now();
    Counters& s = k.Statistics;
    if (!Receivable(packet) || !NoErrors<Mode>(packet)) {
        Add(s.RejectedPackets, 1);
        Add(s.TotalPackets, 1);
        Log<Mode>("SaveRXpacket", "********* PACKET DID NOT PASS ERRORCHECK (CRC) **********", 0);
        return true;
    }
    Log<Mode>("SaveRXPacket", "Passed errorCheck", 0);
    packet.Time = Mode::Lines ? Now() : untracedTime;
    CheckInPacket<Mode>(k, packet, SpyQueue); // a full SPY queue only loses the monitor copy
    if (PacketForMe<Mode>(k, packet)) {
        const bool queued = CheckInPacket<Mode>(k, packet, RxQueue); // no copy: packet is its slot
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
template <typename Mode> [[gnu::noinline]] bool TransferPacket(Instance& k) {
    PacketRecord& packet = RecordAt(k, k.RX.Start);
    packet.NumOfBytes = static_cast<int16_t>(k.RX.PacketLength);
    if constexpr (Mode::Lines) {
        for (int32_t i = 1; i <= k.RX.PacketLength; ++i) {
            WriteDebugLog("RXByteIn,TransferPacket", "ByteCounter=", i);
            WriteDebugLog("RXByteIn,TransferPacket", "Byte=", packet.PacketBytes[i - 1]);
        }
    }
    return SaveRXPacket<Mode>(k, packet);
}

// The receiver state machine for one byte at position Stored + 1 (1 while hunting): the sync byte
// hunt, the header, and every byte of the packet that RXByteIn's shortcut does not take. Leaves
// the shortcut's Next at the next byte's place and its FastEnd where it must stop: HDB2 and the
// middle of a packet that fits the record (positions 4 .. PacketLength - 1) only need storing,
// which the Silent form leaves to the shortcut. Tracing keeps it off, so that every byte writes its
// lines.
template <typename Mode> int16_t ReceiveByte(Instance& k, uint8_t b) {
    Receiver& rx = k.RX;
    Log<Mode>("RXByteIn", "InByte=", b);

    if (!rx.SyncFound) {
        // A packet is collected in the Rx queue's free slot, chosen afresh while hunting: a
        // check-in may have filled the last one.
        const int32_t free = k.Queues[RxQueue - 1].CheckIn; // 0..slots - 1
        const std::size_t at = static_cast<std::size_t>(free) * sizeof(PacketRecord);
        PlaceBase(k.RxArea)[at] = b;
        if (IsSyncByte(b)) {
            rx.SyncFound = true;
            rx.Start = at;
            rx.Stored = 1;
            SetShortcut(k, at + 1, Mode::Lines ? at + 1 : at + 2); // HDB2
        } else {
            SetShortcut(k, at, at);
            Add(k.Statistics.RejectedBytes, 1);
            Log<Mode>("RXByteIn", "********* JUNK BYTE TOSSED **********", 0);
        }
        return -1;
    }

    // The position never exceeds PacketLength (at most 528) while collecting. The host's record
    // holds 1042 bytes; a smaller one (firmware) keeps the first bytes of a packet too long for
    // it, which is then rejected whole.
    constexpr bool AnyPacketFits = LongestPacket <= PacketCapacity;
    const auto counter = static_cast<uint16_t>(rx.Stored + 1); // this byte's position
    const std::size_t at = rx.Start;
    uint8_t* const bytes = PlaceBase(k.RxArea) + at;
    if (AnyPacketFits || counter <= PacketCapacity) bytes[counter - 1] = b;
    if (counter == 3) // HDB1: the header is complete and gives the packet's length, 3..528
        rx.PacketLength = PacketSize<Mode>(bytes[1], bytes[2]);
    if (counter >= 3 && counter == rx.PacketLength) {
        const bool saved = TransferPacket<Mode>(k);
        rx.SyncFound = false;
        rx.Stored = 0;
        k.RxArea.FastEnd = k.RxArea.Next; // hunting: the next byte takes the full path
        return saved ? -1 : 0;
    }
    rx.Stored = counter;
    // The next byte's place; one past the record's bytes for the rest of a packet too long for it.
    const std::size_t next =
        at + (AnyPacketFits || counter < PacketCapacity ? counter : PacketCapacity);
    const bool middle = counter >= 3 && (AnyPacketFits || rx.PacketLength <= PacketCapacity);
    SetShortcut(k, next, !Mode::Lines && middle ? at + rx.PacketLength - 1 : next);
    return -1;
}

// The traced form apart, so that the untraced one saves no registers for it.
[[gnu::noinline, gnu::cold]] int16_t ReceiveByteTraced(Instance& k, uint8_t b) {
    return ReceiveByte<Traced>(k, b);
}

// Every byte that RXByteIn's shortcut does not take. Out of line so that the shortcut saves no
// registers and makes no call.
[[gnu::noinline]] int16_t RXByteInSlow(Instance& k, uint8_t b) {
    Receiver& rx = k.RX;
    // The bytes the shortcut stored since the last byte of this path, and this one.
    const auto shortcut = static_cast<uint16_t>(k.RxArea.Next - rx.Counted);
    rx.Stored = static_cast<uint16_t>(rx.Stored + shortcut);
    Add(k.Statistics.TotalBytes, uint32_t{shortcut} + 1);
    const int16_t result = Tracing(k) ? ReceiveByteTraced(k, b) : ReceiveByte<Silent>(k, b);
    rx.Counted = k.RxArea.Next;
    return result;
}

// One byte into an instance's receiver: the shortcut, and the full path for every other byte.
// The common case is HDB2 or a byte in the middle of a packet with tracing off, which only needs
// storing. FastEnd is Next itself except in that case, so the test fails for every other byte;
// the byte is counted later (see Receiver). The shortcut is the straight line and the full path
// the branch away: a taken branch on every byte costs measurable time.
inline int16_t ByteIn(Instance* k, uint8_t b) {
    const std::size_t next = k->RxArea.Next;
    if (Likely(next < k->RxArea.FastEnd)) {
        PlaceBase(k->RxArea)[next] = b;
        k->RxArea.Next = next + 1;
        return -1;
    }
    return RXByteInSlow(*k, b);
}

} // namespace

void ReceiverStartup(Instance& k) {
    Receiver& rx = k.RX;
    const std::size_t at =
        static_cast<std::size_t>(k.Queues[RxQueue - 1].CheckIn) * sizeof(PacketRecord);
    rx.Start = at;
    rx.Stored = 0;
    rx.PacketLength = 0;
    rx.SyncFound = false;
    SetShortcut(k, at, at);
    rx.Counted = at;
}

void ReceiverTracingOn(Instance& k) {
    CountAllBytes(k);
    k.RxArea.FastEnd = k.RxArea.Next;
}

uint32_t UncountedBytes(const Instance& k) {
    return static_cast<uint32_t>(k.RxArea.Next - k.RX.Counted);
}

// The shortcut's bytes move from pending into Stored and TotalBytes.
void CountAllBytes(Instance& k) {
    const auto shortcut = static_cast<uint16_t>(UncountedBytes(k));
    k.RX.Stored = static_cast<uint16_t>(k.RX.Stored + shortcut);
    Add(k.Statistics.TotalBytes, shortcut);
    k.RX.Counted = k.RxArea.Next;
}

// The shortcut's bytes so far count for the position but not for TotalBytes.
void ForgetUncountedBytes(Instance& k) {
    const auto shortcut = static_cast<uint16_t>(UncountedBytes(k));
    k.RX.Stored = static_cast<uint16_t>(k.RX.Stored + shortcut);
    k.RX.Counted = k.RxArea.Next;
}

uint16_t RXCounter(const Instance& k) {
    return static_cast<uint16_t>(k.RX.Stored + 1 + UncountedBytes(k));
}

// Drops the packet being collected, if any: its bytes were counted in TotalBytes as they came in
// and stay counted there alone, as the bytes of a packet that fails its check do. The slot stays
// the Rx queue's free one; the next byte takes the full path, which hunts from the slot's start.
void DropPartialPacket(Instance& k) {
    Receiver& rx = k.RX;
    if (!rx.SyncFound) return;
    CountAllBytes(k);
    Trace(k, "RXLineQuiet", "Dropped=", rx.Stored);
    rx.SyncFound = false;
    rx.Stored = 0;
    k.RxArea.FastEnd = k.RxArea.Next;
}

} // namespace kivo::detail

using namespace kivo::detail;

extern "C" {

KIVO_API int16_t KIVO_CALL RXByteIn(int32_t InByte) {
    // Each call waits for the place the previous one stored. The instance is reached through a
    // register rather than by its address: processors that pass a stored value on to a later
    // load of it while renaming (AMD Zen 2 and later) do so only for register-based addresses,
    // and then that wait is gone. The bytes sit at a displacement from the register, unlike the
    // place itself, so that the byte store is not mistaken for a store of the place.
    Instance* k = &g;
#if defined(__GNUC__)
    __asm__("" : "+r"(k)); // the address is now opaque to the compiler: it stays in a register
#endif
    return ByteIn(k, static_cast<uint8_t>(InByte)); // only the low 8 bits carry the byte
}

KIVO_API void KIVO_CALL RXLineQuiet(void) {
    DropPartialPacket(g);
}

KIVO_API int16_t KIVO_CALL KivoRXByteIn(KivoInstance* instance, int32_t InByte) {
    return ByteIn(instance, static_cast<uint8_t>(InByte));
}

KIVO_API void KIVO_CALL KivoRXLineQuiet(KivoInstance* instance) {
    DropPartialPacket(*instance);
}

} // extern "C"
