// Read-out: GetRXData and GetSPYData take packets out of the Rx and SPY queues and decode them
// into RXDataRecords.
#include "header.h"
#include "queue.h"
#include "state.h"
#include "trace.h"

namespace kivo::detail {

namespace {

// The traced form of PacketToData, line by line; kept apart so the untraced form stays short.
void PacketToDataTraced(const PacketRecord& packet, RXDataRecord& data) {
    const uint8_t* b = packet.PacketBytes; // b[k - 1] is the byte at position k
    data.Time = packet.Time;
    HeaderFields h;
    DecodeHeader(b[1], b[2], h);
    int32_t p = 4; // read position

    WriteDebugLog("PacketToData", "Header.DAB=", h.DAB);
    data.DestinationAddress = ReadAddress(&b[p - 1], h.DAB);
    p += h.DAB;
    WriteDebugLog("PacketToData", "Header.SAB=", h.SAB);
    data.SourceAddress = ReadAddress(&b[p - 1], h.SAB);
    p += h.SAB;

    const int32_t n = NDBSize[h.NDB];
    for (int32_t i = n; i >= 1; --i, ++p) {
        WriteDebugLog("PacketToData", "DataLoop=", i);
        WriteDebugLog("PacketToData", "NextByte=", p);
        WriteDebugLog("PacketToData", "Packet.PacketBytes[NextByte]=", b[p - 1]);
        data.DataBytes[i - 1] = b[p - 1];
    }
    data.NumOfDataBytes = static_cast<int16_t>(n);
    WriteDebugLog("PacketToData", "Data.NumOfDataBytes=", n);
    WriteDebugLog("PacketToData", "Header.EDM=", h.EDM);
    data.EDM = h.EDM;
    data.ACK = h.ACK;
    data.CMD = h.CMD;
}

// Decodes a packet into a data record. Only the record's fields are written: its alignment bytes
// and the data bytes past the packet's count keep what the caller had there. Flag bytes are not
// skipped; data bytes are taken to follow the source address directly. The header's own length
// covers every byte read here (at most position 3 + 6 + 512). Out of line, so that the read-outs,
// which mostly find an empty queue, save no registers for it.
[[gnu::noinline]] void PacketToData(const PacketRecord& packet, RXDataRecord& data) {
    if (Tracing()) {
        PacketToDataTraced(packet, data);
        return;
    }
    const uint8_t* b = packet.PacketBytes;
    const HeaderFields h = SplitHeader(b[1], b[2]);
    const uint8_t* p = &b[3]; // first byte after the header
    data.Time = packet.Time;
    data.DestinationAddress = ReadAddress(p, h.DAB);
    p += h.DAB;
    data.SourceAddress = ReadAddress(p, h.SAB);
    p += h.SAB;
    const int32_t n = NDBSize[h.NDB];
    ReverseCopy(data.DataBytes, p, n); // DBn first on the wire, DB1 last
    data.NumOfDataBytes = static_cast<int16_t>(n);
    data.EDM = h.EDM;
    data.ACK = h.ACK;
    data.CMD = h.CMD;
}

// The traced read-out, line by line.
int32_t ReadOutTraced(int32_t queue, const char* section, RXDataRecord& data) {
    const PacketRecord* packet = TakeOutPacket(queue);
    if (packet == nullptr) {
        WriteDebugLog(section, "GetRXData:=False (No packets in buffert)", 0);
        return 0;
    }
    WriteDebugLog(section, "Packet.NumOfBytes=", packet->NumOfBytes);
    PacketToData(*packet, data);
    return -1;
}

// Decodes straight from the slot just taken out: nothing can refill it before this returns. The
// untraced form is inline in each export, so an empty queue costs a compare or two.
inline int32_t ReadOut(int32_t queue, const char* section, RXDataRecord& data) {
    if (Tracing()) return ReadOutTraced(queue, section, data);
    const PacketRecord* packet = TakeOutPacket(queue);
    if (packet == nullptr) return 0;
    PacketToData(*packet, data);
    return -1;
}

} // namespace

} // namespace kivo::detail

using namespace kivo::detail;

extern "C" {

KIVO_API int32_t KIVO_CALL GetRXData(RXDataRecord* Data) {
    return ReadOut(RxQueue, "GetRXData", *Data);
}

KIVO_API int32_t KIVO_CALL GetSPYData(RXDataRecord* Data) {
    return ReadOut(SpyQueue, "GetSPYData", *Data);
}

} // extern "C"
