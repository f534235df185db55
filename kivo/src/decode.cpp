// Read-out: GetRXData and GetSPYData take packets out of the Rx and SPY queues and decode them
// into RXDataRecords.
#include "header.h"
#include "queue.h"
#include "state.h"
#include "trace.h"

namespace kivo::detail {

namespace {

// Decodes a packet into a data record. Only the record's fields are written: its alignment bytes
// and the data bytes past the packet's count keep what the caller had there. Flag bytes are not
// skipped; data bytes are taken to follow the source address directly. The header's own length
// covers every byte read here (at most position 3 + 6 + 512), and no queued packet carries more
// data bytes than a data record holds (the receiver and SendData see to that in a build with
// smaller records). Out of line, so that the read-outs,
// which mostly find an empty queue, save no registers for it.
template <typename Mode>
[[gnu::noinline]] void PacketToData(const PacketRecord& packet, RXDataRecord& data) {
    const uint8_t* b = packet.PacketBytes; // b[k - 1] is the byte at position k
    data.Time = packet.Time;
    const HeaderFields h = DecodeHeader<Mode>(b[1], b[2]);
    int32_t p = 4; // read position of the first byte after the header

    Log<Mode>("PacketToData", "Header.DAB=", h.DAB);
    data.DestinationAddress = ReadAddress(&b[p - 1], h.DAB);
    p += h.DAB;
    Log<Mode>("PacketToData", "Header.SAB=", h.SAB);
    data.SourceAddress = ReadAddress(&b[p - 1], h.SAB);
    p += h.SAB;

    // DBn comes first on the wire and DB1 last.
    const int32_t n = NDBSize[h.NDB];
    if constexpr (Mode::Lines) {
        for (int32_t i = n; i >= 1; --i, ++p) {
            WriteDebugLog("PacketToData", "DataLoop=", i);
            WriteDebugLog("PacketToData", "NextByte=", p);
            WriteDebugLog("PacketToData", "Packet.PacketBytes[NextByte]=", b[p - 1]);
            data.DataBytes[i - 1] = b[p - 1];
        }
    } else {
        ReverseCopy(data.DataBytes, &b[p - 1], n);
    }
    data.NumOfDataBytes = static_cast<int16_t>(n);
    Log<Mode>("PacketToData", "Data.NumOfDataBytes=", n);
    Log<Mode>("PacketToData", "Header.EDM=", h.EDM);
    data.EDM = h.EDM;
    data.ACK = h.ACK;
    data.CMD = h.CMD;
}

// Decodes straight from the slot just taken out: nothing can refill it before this returns. The
// Silent form is inline in each export, so an empty queue costs a compare or two.
template <typename Mode>
inline int32_t ReadOut(Instance& k, int32_t queue, const char* section, RXDataRecord& data) {
    const PacketRecord* packet = CheckOutPacket<Mode>(k, queue);
    if (packet == nullptr) {
        Log<Mode>(section, "GetRXData:=False (No packets in buffert)", 0);
        return 0;
    }
    Log<Mode>(section, "Packet.NumOfBytes=", packet->NumOfBytes);
    PacketToData<Mode>(*packet, data);
    return -1;
}

// The traced read-out apart, so that the exports' untraced path saves no registers for it.
[[gnu::noinline, gnu::cold]] int32_t ReadOutTraced(Instance& k, int32_t queue, const char* section,
                                                   RXDataRecord& data) {
    return ReadOut<Traced>(k, queue, section, data);
}

} // namespace

} // namespace kivo::detail

using namespace kivo::detail;

extern "C" {

KIVO_API int32_t KIVO_CALL GetRXData(RXDataRecord* Data) {
    if (Tracing(g)) return ReadOutTraced(g, RxQueue, "GetRXData", *Data);
    return ReadOut<Silent>(g, RxQueue, "GetRXData", *Data);
}

KIVO_API int32_t KIVO_CALL GetSPYData(RXDataRecord* Data) {
    if (Tracing(g)) return ReadOutTraced(g, SpyQueue, "GetSPYData", *Data);
    return ReadOut<Silent>(g, SpyQueue, "GetSPYData", *Data);
}

KIVO_API int32_t KIVO_CALL KivoGetRXData(KivoInstance* instance, RXDataRecord* Data) {
    if (Tracing(*instance)) return ReadOutTraced(*instance, RxQueue, "GetRXData", *Data);
    return ReadOut<Silent>(*instance, RxQueue, "GetRXData", *Data);
}

KIVO_API int32_t KIVO_CALL KivoGetSPYData(KivoInstance* instance, RXDataRecord* Data) {
    if (Tracing(*instance)) return ReadOutTraced(*instance, SpyQueue, "GetSPYData", *Data);
    return ReadOut<Silent>(*instance, SpyQueue, "GetSPYData", *Data);
}

} // extern "C"
