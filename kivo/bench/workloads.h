// Workloads shared by the benchmarks and the instruction-count programs. They use only the
// public interface, so the same code drives the shared library and the static copy of it.
#pragma once

#include "kivo/kivo.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

// The exported functions of the floor library (floor.cpp).
extern "C" void KivoBenchEmptyCall(int32_t);
extern "C" int16_t KivoBenchStoreByte(int32_t);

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

// The calls a workload makes, in two forms: the eleven exports (the default instance) and the
// instance API on an instance of the workload's own. The forms are types, so that neither adds
// a test to the loops it is measured by.
struct Exports {
    static int32_t SendData(TXDataRecord* tx) { return ::SendData(tx); }
    static int32_t GetTXPacket(PacketRecord* p) { return ::GetTXPacket(p); }
    static int16_t RXByteIn(int32_t b) { return ::RXByteIn(b); }
    static int32_t GetRXData(RXDataRecord* r) { return ::GetRXData(r); }
    static int32_t GetSPYData(RXDataRecord* r) { return ::GetSPYData(r); }
    static void SetMyAddress(int32_t a) { ::SetMyAddress(a); }
    static void GetStatistics(StatisticsRecord* s) { ::GetStatistics(s); }
};
struct Instance {
    static inline KivoInstanceStorage storage;
    static inline KivoInstance* const k = KivoInit(&storage, sizeof storage);
    static int32_t SendData(TXDataRecord* tx) { return KivoSendData(k, tx); }
    static int32_t GetTXPacket(PacketRecord* p) { return KivoGetTXPacket(k, p); }
    static int16_t RXByteIn(int32_t b) { return KivoRXByteIn(k, b); }
    static int32_t GetRXData(RXDataRecord* r) { return KivoGetRXData(k, r); }
    static int32_t GetSPYData(RXDataRecord* r) { return KivoGetSPYData(k, r); }
    static void SetMyAddress(int32_t a) { KivoSetMyAddress(k, a); }
    static void GetStatistics(StatisticsRecord* s) { KivoGetStatistics(k, s); }
};

// Empties the Rx and SPY queues the way the demo's timers do: until the call returns false.
template <typename Api = Exports> inline void DrainReadOut() {
    static RXDataRecord data;
    while (Api::GetRXData(&data) != 0) {
    }
    while (Api::GetSPYData(&data) != 0) {
    }
}

// Builds the bytes of one packet from this node to itself through SendData and GetTXPacket, and
// leaves every queue empty.
template <typename Api = Exports>
inline std::vector<uint8_t> MakePacketBytes(int32_t count, uint8_t edm) {
    Api::SetMyAddress(OwnAddress);
    TXDataRecord tx = MakeTX(count, edm);
    Api::SendData(&tx);
    PacketRecord p;
    std::vector<uint8_t> bytes;
    if (Api::GetTXPacket(&p) != 0) bytes.assign(p.PacketBytes, p.PacketBytes + p.NumOfBytes);
    while (Api::GetTXPacket(&p) != 0) { // EDM 1 queues three copies
    }
    DrainReadOut<Api>();
    return bytes;
}

// One received packet: every byte through RXByteIn, then the read-out drained.
template <typename Api = Exports> inline void ReceiveOne(const std::vector<uint8_t>& packet) {
    for (uint8_t b : packet)
        Api::RXByteIn(b);
    DrainReadOut<Api>();
}

// One transmitted packet: SendData, GetTXPacket until false, then the SPY queue drained. SendData
// writes back only the clamped address and the rounded count, which a second call leaves as they
// are, so the same record serves every call.
template <typename Api = Exports> inline void TransmitOne(TXDataRecord& tx) {
    static PacketRecord p;
    static RXDataRecord data;
    Api::SendData(&tx);
    while (Api::GetTXPacket(&p) != 0) {
    }
    while (Api::GetSPYData(&data) != 0) {
    }
}

// The two floors a receive is measured against, over the same bytes: one empty call through the
// PLT per byte, and a plain table CRC-16 loop (one lookup per byte).
inline void EmptyCallPerByte(const std::vector<uint8_t>& packet) {
    for (uint8_t b : packet)
        KivoBenchEmptyCall(b);
}

// A third point of reference: a call per byte that only stores the byte through a global pointer.
inline void StoreCallPerByte(const std::vector<uint8_t>& packet) {
    for (uint8_t b : packet)
        KivoBenchStoreByte(b);
}

constexpr std::array<uint16_t, 256> CRC16Table = [] {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t r = static_cast<uint16_t>(i << 8);
        for (int k = 0; k < 8; ++k)
            r = (r & 0x8000) ? static_cast<uint16_t>((r << 1) ^ 0x1021)
                             : static_cast<uint16_t>(r << 1);
        t[i] = r;
    }
    return t;
}();

inline uint16_t TableCRC16(const std::vector<uint8_t>& packet) {
    uint16_t reg = 0;
    for (uint8_t b : packet)
        reg = static_cast<uint16_t>((reg << 8) ^ CRC16Table[(reg >> 8) ^ b]);
    return reg;
}

} // namespace kivo::bench
