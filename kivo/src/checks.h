// Error detection: the four check calculators, their per-byte steps, and the two entry points
// that place check bytes on a packet being sent and test them on a packet received.
//
// Every method covers the packet from HDB2 (offset 1) up to the byte before its own check bytes,
// with the packet length taken from the header. Multi-byte results go on the wire most
// significant byte first, so ErrB1, the packet's last byte, is the lowest.
//
// The Traced forms run the bitwise registers and report every step; the Silent forms run the
// table-driven registers over the covered bytes. Both give the same bytes and results.
#pragma once

#include "config.h"
#include "header.h"
#include "kivo/kivo.h"
#include "trace.h"

#include <cstdint>

namespace kivo::detail {

constexpr uint8_t CRC8Poly = 0x31;         // applied in right-shifting form, not reflected to 0x8C
constexpr uint16_t CRC16Poly = 0x1021;     // MSB first, no reflection (CRC-16/XMODEM)
constexpr uint32_t CRC32Poly = 0x04C11DB7; // MSB first, no reflection, start 0, no final XOR

// Per-byte steps, bitwise, each writing the register after the byte as a trace line.
void CRC8(uint8_t& reg, uint8_t b);
void CRC16(uint16_t& reg, uint8_t b);
void CRC32(uint32_t& reg, uint8_t b);

// Table-driven forms of the same registers. `data` is the covered bytes.
uint8_t Sum8Of(const uint8_t* data, int32_t n);
uint8_t CRC8Of(const uint8_t* data, int32_t n);
uint16_t CRC16Of(const uint8_t* data, int32_t n); // by carry-less multiplication where it pays
uint16_t CRC16OfTables(const uint8_t* data, int32_t n);
uint32_t CRC32Of(const uint8_t* data, int32_t n);

// Number of bytes a method with `width` check bytes covers, from offset 1, in a packet whose
// header gives its length (traced as PacketSize).
template <typename Mode> inline int32_t CoveredBytes(const PacketRecord& p, int32_t width) {
    const int32_t covered = PacketSize<Mode>(p.PacketBytes[1], p.PacketBytes[2]) - width - 1;
    return covered < 0 ? 0 : covered;
}

// The calculators over a packet record.
template <typename Mode> inline uint8_t CalcSum8(const PacketRecord& p) {
    const uint8_t sum = Sum8Of(&p.PacketBytes[1], CoveredBytes<Mode>(p, 1));
    Log<Mode>("CalcSum8", "SumByte=", sum);
    return sum;
}

template <typename Mode> inline uint8_t CalcCRC8(const PacketRecord& p) {
    const int32_t n = CoveredBytes<Mode>(p, 1);
    if constexpr (!Mode::Lines) {
        return CRC8Of(&p.PacketBytes[1], n);
    } else {
        uint8_t reg = 0;
        for (int32_t i = 1; i <= n; ++i)
            CRC8(reg, p.PacketBytes[i]);
        WriteDebugLog("CalcCRC8", "CRC=", reg);
        return reg;
    }
}

template <typename Mode> inline void CalcCRC16(const PacketRecord& p, uint8_t& low, uint8_t& high) {
    const int32_t n = CoveredBytes<Mode>(p, 2);
    uint16_t reg = 0;
    if constexpr (!Mode::Lines) {
        reg = CRC16Of(&p.PacketBytes[1], n);
    } else {
        for (int32_t i = 1; i <= n; ++i)
            CRC16(reg, p.PacketBytes[i]);
    }
    low = static_cast<uint8_t>(reg);
    high = static_cast<uint8_t>(reg >> 8);
    Log<Mode>("CalcCRC16", "CRC Value=", reg);
    Log<Mode>("CalcCRC16", "CRC Byte1=", low);
    Log<Mode>("CalcCRC16", "CRC Byte2=", high);
}

template <typename Mode> inline uint32_t CalcCRC32(const PacketRecord& p) {
    const int32_t n = CoveredBytes<Mode>(p, 4);
    if constexpr (!Mode::Lines) {
        return CRC32Of(&p.PacketBytes[1], n);
    } else {
        uint32_t reg = 0;
        for (int32_t i = 1; i <= n; ++i)
            CRC32(reg, p.PacketBytes[i]);
        return reg;
    }
}

// Stores the check bytes for the packet's EDM at its end; NumOfBytes is the packet length, the
// header's own (3 + check bytes at least), so every index below lies inside the packet. A method
// left out of the build (firmware) is never reached, since SendData refuses its packets; the
// constant tests of HasCheck keep its code out of such a build.
template <typename Mode> inline void WriteErrorBytes(PacketRecord& p) {
    const HeaderFields h = DecodeHeader<Mode>(p.PacketBytes[1], p.PacketBytes[2]);
    uint8_t* end = &p.PacketBytes[p.NumOfBytes];
    switch (h.EDM) {
    case 2:
        if (HasCheck(2)) end[-1] = CalcSum8<Mode>(p);
        break;
    case 3:
        if (HasCheck(3)) end[-1] = CalcCRC8<Mode>(p);
        break;
    case 4: {
        if (!HasCheck(4)) break;
        Log<Mode>("WriteErrorBytes", "BeforeCRC16", 0);
        uint8_t low, high;
        CalcCRC16<Mode>(p, low, high);
        end[-1] = low;
        end[-2] = high;
        Log<Mode>("WriteErrorBytes", "CRC16 ErrB1=", low);
        Log<Mode>("WriteErrorBytes", "CRC16 ErrB2=", high);
        break;
    }
    case 5: {
        if (!HasCheck(5)) break;
        const uint32_t crc = CalcCRC32<Mode>(p);
        end[-4] = static_cast<uint8_t>(crc >> 24);
        end[-3] = static_cast<uint8_t>(crc >> 16);
        end[-2] = static_cast<uint8_t>(crc >> 8);
        end[-1] = static_cast<uint8_t>(crc);
        break;
    }
    default: break; // EDM 0, 1, 6 and 7 carry no check bytes
    }
}

// True when the received packet's check bytes match its contents (always for EDM 0, 1, 6, 7).
// A received packet holds exactly the header's length, so its check bytes end at NumOfBytes. A
// method left out of the build is never reached: the receiver rejects its packets first.
template <typename Mode> inline bool NoErrors(const PacketRecord& p) {
    const HeaderFields h = DecodeHeader<Mode>(p.PacketBytes[1], p.PacketBytes[2]);
    const uint8_t* end = &p.PacketBytes[p.NumOfBytes];
    switch (h.EDM) {
    case 2: {
        if (!HasCheck(2)) return false;
        const uint8_t sum = CalcSum8<Mode>(p);
        Log<Mode>("NoErrors,Sum8Test", "ErrB1=", sum);
        return end[-1] == sum;
    }
    case 3: {
        if (!HasCheck(3)) return false;
        const uint8_t crc = CalcCRC8<Mode>(p);
        Log<Mode>("NoErrors,CRC8Test", "ErrB1=", crc);
        return end[-1] == crc;
    }
    case 4: {
        if (!HasCheck(4)) return false;
        uint8_t low, high;
        CalcCRC16<Mode>(p, low, high);
        Log<Mode>("NoErrors,CRC16Test", "ErrB1=", low);
        Log<Mode>("NoErrors,CRC16Test", "ErrB2=", high);
        return end[-1] == low && end[-2] == high;
    }
    case 5: {
        if (!HasCheck(5)) return false;
        const uint32_t crc = CalcCRC32<Mode>(p);
        Log<Mode>("NoErrors,CRC16Test", "ErrB1=", static_cast<uint8_t>(crc));
        Log<Mode>("NoErrors,CRC16Test", "ErrB2=", static_cast<uint8_t>(crc >> 8));
        return end[-4] == static_cast<uint8_t>(crc >> 24) &&
               end[-3] == static_cast<uint8_t>(crc >> 16) &&
               end[-2] == static_cast<uint8_t>(crc >> 8) && end[-1] == static_cast<uint8_t>(crc);
    }
    default: return true;
    }
}

} // namespace kivo::detail
