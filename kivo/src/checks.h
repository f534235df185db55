// Error detection: the four check calculators, their per-byte steps, and the two entry points
// that place check bytes on a packet being sent and test them on a packet received.
//
// Every method covers the packet from HDB2 (offset 1) up to the byte before its own check bytes,
// with the packet length taken from the header. Multi-byte results go on the wire most
// significant byte first, so ErrB1, the packet's last byte, is the lowest.
#pragma once

#include "kivo/kivo.h"

#include <cstdint>

namespace kivo::detail {

constexpr uint8_t CRC8Poly = 0x31;         // applied in right-shifting form, not reflected to 0x8C
constexpr uint16_t CRC16Poly = 0x1021;     // MSB first, no reflection (CRC-16/XMODEM)
constexpr uint32_t CRC32Poly = 0x04C11DB7; // MSB first, no reflection, start 0, no final XOR

// Per-byte steps, bitwise, each tracing the register after the byte.
void CRC8(uint8_t& reg, uint8_t b);
void CRC16(uint16_t& reg, uint8_t b);
void CRC32(uint32_t& reg, uint8_t b);

// Table-driven forms of the same registers, for the untraced path. `data` is the covered bytes.
uint8_t Sum8Of(const uint8_t* data, int32_t n);
uint8_t CRC8Of(const uint8_t* data, int32_t n);
uint16_t CRC16Of(const uint8_t* data, int32_t n);
uint32_t CRC32Of(const uint8_t* data, int32_t n);

// The calculators over a packet record.
uint8_t CalcSum8(const PacketRecord& p);
uint8_t CalcCRC8(const PacketRecord& p);
void CalcCRC16(const PacketRecord& p, uint8_t& low, uint8_t& high);
uint32_t CalcCRC32(const PacketRecord& p);

// Stores the check bytes for the packet's EDM at its end; NumOfBytes is the packet length.
void WriteErrorBytes(PacketRecord& p);

// True when the received packet's check bytes match its contents (always for EDM 0, 1, 6, 7).
bool NoErrors(const PacketRecord& p);

} // namespace kivo::detail
