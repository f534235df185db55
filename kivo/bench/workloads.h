// Workloads shared by the benchmarks and the instruction-count programs. They use only the
// public interface, so the same code drives the shared library and the static copy of it.
#pragma once

#include "kivo/kivo.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace kivo::bench {

constexpr int32_t OwnAddress = 4; // the node the benchmarks run as; packets are addressed to it

// A data record of `count` data bytes with an index pattern, for this node, with method `edm`.
inline TXDataRecord MakeTX(int32_t count, uint8_t edm) {
    TXDataRecord tx;
    std::memset(&tx, 0, sizeof tx);
    tx.DestinationAddress = OwnAddress;
    for (int i = 0; i < 512; ++i)
        tx.DataBytes[i] = static_cast<uint8_t>(i * 7 + 1);
    tx.NumOfDataBytes = static_cast<int16_t>(count);
    tx.EDM = edm;
    tx.ACK = 1;
    return tx;
}

// Empties the Rx and SPY queues the way the demo's timers do: until the call returns false.
inline void DrainReadOut() {
    static RXDataRecord data;
    while (GetRXData(&data) != 0) {
    }
    while (GetSPYData(&data) != 0) {
    }
}

// Builds the bytes of one packet from this node to itself through SendData and GetTXPacket, and
// leaves every queue empty.
inline std::vector<uint8_t> MakePacketBytes(int32_t count, uint8_t edm) {
    SetMyAddress(OwnAddress);
    TXDataRecord tx = MakeTX(count, edm);
    SendData(&tx);
    PacketRecord p;
    std::vector<uint8_t> bytes;
    if (GetTXPacket(&p) != 0) bytes.assign(p.PacketBytes, p.PacketBytes + p.NumOfBytes);
    while (GetTXPacket(&p) != 0) { // EDM 1 queues three copies
    }
    DrainReadOut();
    return bytes;
}

// One received packet: every byte through RXByteIn, then the read-out drained.
inline void ReceiveOne(const std::vector<uint8_t>& packet) {
    for (uint8_t b : packet)
        RXByteIn(b);
    DrainReadOut();
}

// One transmitted packet: SendData, GetTXPacket until false, then the SPY queue drained. SendData
// writes back only the clamped address and the rounded count, which a second call leaves as they
// are, so the same record serves every call.
inline void TransmitOne(TXDataRecord& tx) {
    static PacketRecord p;
    static RXDataRecord data;
    SendData(&tx);
    while (GetTXPacket(&p) != 0) {
    }
    while (GetSPYData(&data) != 0) {
    }
}

} // namespace kivo::bench
