// The transmit path: SendData builds a packet from a data record and queues it; GetTXPacket hands
// queued packets to the host, which writes them to its line.
#include "checks.h"
#include "clock.h"
#include "header.h"
#include "queue.h"
#include "state.h"
#include "trace.h"

#include <cstring>

namespace kivo::detail {

namespace {

// NDB code for a data count of 0..KIVO_MAX_DATA_BYTES: the count itself up to 8, else the next
// power of two.
uint8_t DataSizeCode(int32_t count) {
    if (count <= 8) return static_cast<uint8_t>(count);
    uint8_t code = 9; // 16 bytes
    while (NDBSize[code] < count)
        ++code;
    return code;
}

// Appends an address of `code` bytes, most significant first.
uint8_t* PutAddress(uint8_t* out, int32_t address, uint8_t code) {
    for (int shift = 8 * (code - 1); shift >= 0; shift -= 8)
        *out++ = static_cast<uint8_t>(address >> shift);
    return out;
}

// Builds the packet for *TXData and queues it (see SendData).
template <typename Mode> int32_t Send(Instance& k, TXDataRecord& tx) {
    if (tx.DestinationAddress < KIVO_NO_ADDRESS) tx.DestinationAddress = KIVO_NO_ADDRESS;
    if (tx.DestinationAddress > KIVO_MAX_ADDRESS) tx.DestinationAddress = KIVO_MAX_ADDRESS;

    if constexpr (Mode::Lines) {
        WriteDebugLog("SendData", "Start", 0);
        for (int i = 0; i < 10 && i < KIVO_MAX_DATA_BYTES; ++i)
            WriteDebugLog("SendData", "DataBytes=", tx.DataBytes[i]);
    }

    HeaderFields h;
    h.DAB = AddressCode(tx.DestinationAddress);
    const int32_t source = ReadMyAddress<Mode>(k);
    h.SAB = AddressCode(source);
    h.PFB = 0;
    h.CMD = tx.CMD & 1;
    h.ACK = tx.ACK & 3;
    h.EDM = tx.EDM & 7;

    // A count above the largest is capped; a negative one means no data bytes.
    int32_t count = tx.NumOfDataBytes;
    if (count > KIVO_MAX_DATA_BYTES) count = KIVO_MAX_DATA_BYTES;
    if (count < 0) count = 0;
    h.NDB = DataSizeCode(count);
    count = NDBSize[h.NDB];
    tx.NumOfDataBytes = static_cast<int16_t>(count);

    // A build without this EDM's check method (firmware) cannot send the packet.
    if (!HasCheck(h.EDM)) return 0;

    // The packet is built straight in the TX queue's free slot (a ring always has one), so that
    // checking it in needs no copy; when the queue is full the slot simply stays free. Only
    // NumOfBytes, the packet's bytes and Time are ever copied out of a slot (the queue copies no
    // more, and GetTXPacket zeroes the caller's bytes past the packet), so the rest of it is left
    // as it was. Every byte of the packet is written below: the header's length is exactly sync
    // byte, header, addresses, data bytes and check bytes when PFB is 0.
    PacketRecord& packet = Slot(k, TxQueue, k.Queues[TxQueue - 1].CheckIn); // 0..slots - 1
    packet.Time = 0; // no stamp until GetTXPacket; the check-out trace shows it as 00:00:00
    packet.PacketBytes[0] = SyncByte;
    EncodeHeader<Mode>(h, packet.PacketBytes[1], packet.PacketBytes[2]);
    packet.NumOfBytes =
        static_cast<int16_t>(PacketSize<Mode>(packet.PacketBytes[1], packet.PacketBytes[2]));

    // Addresses, then the data bytes: DBn goes first on the wire and DB1 last.
    uint8_t* out = PutAddress(&packet.PacketBytes[3], tx.DestinationAddress, h.DAB);
    if constexpr (Mode::Lines) {
        // Each source address byte reads the address afresh, and each data byte is reported.
        for (int shift = 8 * (h.SAB - 1); shift >= 0; shift -= 8)
            *out++ = static_cast<uint8_t>(ReadMyAddress<Mode>(k) >> shift);
        WriteDebugLog("SendData", "TXData.NumOfDataBytes=", count);
        for (int32_t k = count; k >= 1; --k) {
            WriteDebugLog("SendData,SaveDataBytes", "DataLoop=", k);
            WriteDebugLog("SendData,SaveDataBytes", "DataByte=", tx.DataBytes[k - 1]);
            *out++ = tx.DataBytes[k - 1];
        }
    } else {
        out = PutAddress(out, source, h.SAB);
        ReverseCopy(out, tx.DataBytes, count);
    }

    WriteErrorBytes<Mode>(packet);

    if constexpr (Mode::Lines) {
        for (int32_t i = 0; i < packet.NumOfBytes; ++i)
            WriteDebugLog("SendData", "PacketBytes=", packet.PacketBytes[i]);
    }

    bool queued = CheckInPacket<Mode>(k, packet, TxQueue);
    if (h.EDM == 1) {
        // EDM 1 sends the packet three times; only the second and third check-ins decide.
        const bool second = CheckInPacket<Mode>(k, packet, TxQueue);
        const bool third = CheckInPacket<Mode>(k, packet, TxQueue);
        queued = second || third;
    }
    return queued ? -1 : 0;
}

// Hands out the oldest queued packet (see GetTXPacket).
template <typename Mode> int32_t HandOut(Instance& k, PacketRecord& packet) {
    const PacketRecord* slot = CheckOutPacket<Mode>(k, TxQueue);
    if (slot == nullptr) return 0;

    // The caller gets the whole record: the packet, zeros past it, and the hand-out time.
    const int32_t n = MeaningfulBytes(*slot);
    packet.NumOfBytes = slot->NumOfBytes;
    std::memcpy(packet.PacketBytes, slot->PacketBytes, n);
    std::memset(packet.PacketBytes + n, 0, sizeof packet.PacketBytes - n);
    packet.Time = Now();

    // The monitor copy is taken from the caller's record, which now holds the same packet and
    // time as the working copy would.
    CheckInPacket<Mode>(k, packet, SpyQueue); // a full SPY queue only loses the monitor copy
    Log<Mode>("GetTXPacket", "NumOfBytes=", packet.NumOfBytes);

    Counters& s = k.Statistics;
    Add(s.TransmittedBytes, static_cast<uint32_t>(n));
    Add(s.TotalBytes, static_cast<uint32_t>(n));
    Add(s.TransmittedPackets, 1);
    Add(s.TotalPackets, 1);
    return -1;
}

// The traced forms apart, so that the exports' untraced path saves no registers for them.
[[gnu::noinline, gnu::cold]] int32_t SendTraced(Instance& k, TXDataRecord& tx) {
    return Send<Traced>(k, tx);
}
[[gnu::noinline, gnu::cold]] int32_t HandOutTraced(Instance& k, PacketRecord& packet) {
    return HandOut<Traced>(k, packet);
}

} // namespace

} // namespace kivo::detail

using namespace kivo::detail;

extern "C" {

KIVO_API int32_t KIVO_CALL SendData(TXDataRecord* TXData) {
    if (Tracing(g)) return SendTraced(g, *TXData);
    return Send<Silent>(g, *TXData);
}

KIVO_API int32_t KIVO_CALL GetTXPacket(PacketRecord* Packet) {
    if (Tracing(g)) return HandOutTraced(g, *Packet);
    return HandOut<Silent>(g, *Packet);
}

KIVO_API int32_t KIVO_CALL KivoSendData(KivoInstance* instance, TXDataRecord* TXData) {
    if (Tracing(*instance)) return SendTraced(*instance, *TXData);
    return Send<Silent>(*instance, *TXData);
}

KIVO_API int32_t KIVO_CALL KivoGetTXPacket(KivoInstance* instance, PacketRecord* Packet) {
    if (Tracing(*instance)) return HandOutTraced(*instance, *Packet);
    return HandOut<Silent>(*instance, *Packet);
}

} // extern "C"
