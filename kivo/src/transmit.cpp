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

constexpr int32_t NoAddress = -1;
constexpr int32_t HighestAddress = 0xFFFFFF;
constexpr int16_t MaxDataBytes = 512;

// NDB code for a data count of 0..512: the count itself up to 8, else the next power of two.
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

// The traced form of steps 7-12, kept apart so the untraced path stays short.
uint8_t* PutTracedBody(uint8_t* out, const TXDataRecord& tx, uint8_t dab, uint8_t sab,
                       int32_t count) {
    out = PutAddress(out, tx.DestinationAddress, dab);
    // Each source address byte reads the address afresh.
    for (int shift = 8 * (sab - 1); shift >= 0; shift -= 8)
        *out++ = static_cast<uint8_t>(ReadMyAddress() >> shift);
    WriteDebugLog("SendData", "TXData.NumOfDataBytes=", count);
    for (int32_t k = count; k >= 1; --k) {
        WriteDebugLog("SendData,SaveDataBytes", "DataLoop=", k);
        WriteDebugLog("SendData,SaveDataBytes", "DataByte=", tx.DataBytes[k - 1]);
        *out++ = tx.DataBytes[k - 1];
    }
    return out;
}

} // namespace

} // namespace kivo::detail

using namespace kivo::detail;

extern "C" {

KIVO_API int32_t KIVO_CALL SendData(TXDataRecord* TXData) {
    TXDataRecord& tx = *TXData;
    if (tx.DestinationAddress < NoAddress) tx.DestinationAddress = NoAddress;
    if (tx.DestinationAddress > HighestAddress) tx.DestinationAddress = HighestAddress;

    const bool tracing = Tracing();
    if (tracing) {
        WriteDebugLog("SendData", "Start", 0);
        for (int i = 0; i < 10; ++i)
            WriteDebugLog("SendData", "DataBytes=", tx.DataBytes[i]);
    }

    HeaderFields h;
    h.DAB = AddressCode(tx.DestinationAddress);
    const int32_t source = ReadMyAddress();
    h.SAB = AddressCode(source);
    h.PFB = 0;
    h.CMD = tx.CMD & 1;
    h.ACK = tx.ACK & 3;
    h.EDM = tx.EDM & 7;

    // A count above 512 is capped; a negative one means no data bytes.
    int32_t count = tx.NumOfDataBytes;
    if (count > MaxDataBytes) count = MaxDataBytes;
    if (count < 0) count = 0;
    h.NDB = DataSizeCode(count);
    count = NDBSize[h.NDB];
    tx.NumOfDataBytes = static_cast<int16_t>(count);

    // Only NumOfBytes, the packet's bytes and Time are ever copied out of this record (the queue
    // copies no more, and GetTXPacket zeroes the caller's bytes past the packet), so the rest of
    // it is left unset. Every byte of the packet is written below: the header's length is exactly
    // sync byte, header, addresses, data bytes and check bytes when PFB is 0.
    PacketRecord packet;
    packet.Time = 0; // no stamp until GetTXPacket; the check-out trace shows it as 00:00:00
    packet.PacketBytes[0] = SyncByte;
    EncodeHeader(h, packet.PacketBytes[1], packet.PacketBytes[2]);
    packet.NumOfBytes =
        static_cast<int16_t>(PacketSize(packet.PacketBytes[1], packet.PacketBytes[2]));

    uint8_t* out = &packet.PacketBytes[3];
    if (tracing) {
        out = PutTracedBody(out, tx, h.DAB, h.SAB, count);
    } else {
        out = PutAddress(out, tx.DestinationAddress, h.DAB);
        out = PutAddress(out, source, h.SAB);
        ReverseCopy(out, tx.DataBytes, count); // DBn goes first on the wire and DB1 last
    }

    WriteErrorBytes(packet);

    if (tracing) {
        for (int32_t i = 0; i < packet.NumOfBytes; ++i)
            WriteDebugLog("SendData", "PacketBytes=", packet.PacketBytes[i]);
    }

    bool queued = CheckInPacket(packet, TxQueue);
    if (h.EDM == 1) {
        // EDM 1 sends the packet three times; only the second and third check-ins decide.
        const bool second = CheckInPacket(packet, TxQueue);
        const bool third = CheckInPacket(packet, TxQueue);
        queued = second || third;
    }
    return queued ? -1 : 0;
}

KIVO_API int32_t KIVO_CALL GetTXPacket(PacketRecord* Packet) {
    const PacketRecord* slot = TakeOutPacket(TxQueue);
    if (slot == nullptr) return 0;

    // The caller gets the whole record: the packet, zeros past it, and the hand-out time.
    const int32_t n = MeaningfulBytes(*slot);
    Packet->NumOfBytes = slot->NumOfBytes;
    std::memcpy(Packet->PacketBytes, slot->PacketBytes, n);
    std::memset(Packet->PacketBytes + n, 0, sizeof Packet->PacketBytes - n);
    Packet->Time = Now();

    // The monitor copy is taken from the caller's record, which now holds the same packet and
    // time as the working copy would.
    CheckInPacket(*Packet, SpyQueue); // a full SPY queue only loses the monitor copy
    Trace("GetTXPacket", "NumOfBytes=", Packet->NumOfBytes);

    Counters& s = g.Statistics;
    Add(s.TransmittedBytes, static_cast<uint32_t>(n));
    Add(s.TotalBytes, static_cast<uint32_t>(n));
    Add(s.TransmittedPackets, 1);
    Add(s.TotalPackets, 1);
    return -1;
}

} // extern "C"
