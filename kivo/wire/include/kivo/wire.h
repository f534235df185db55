// What the wire format says, written once: the header's fields and what each one adds to a
// packet's length, and per error-detection method (EDM) how its check is computed, how many check
// bytes it puts on the wire and its name. The library's header codec and checks, the tools'
// analyzer and EDM filter all read these rows; a test holds them, and the Python and Wireshark
// copies, against the "check" records of docs/vectors.txt.
//
// Plain C++17 without the library: constants and constexpr functions only.
#ifndef KIVO_WIRE_H
#define KIVO_WIRE_H

#include <cstdint>

namespace kivo::wire {

constexpr uint8_t SyncByte = 0x54; // the character 'T'

// How a method computes its check value over the covered bytes (HDB2 up to the byte before the
// check bytes), every register starting at 0.
enum class Check : uint8_t {
    None,  // no check bytes: a packet passes as it arrives
    Sum8,  // the low 8 bits of the bytes' sum
    CRC8,  // 0x31 XORed in while shifting right (poly 8C, reflected in and out)
    CRC16, // poly 0x1021, MSB first, no reflection, no final XOR (CRC-16/XMODEM)
    CRC32, // poly 0x04C11DB7, MSB first, no reflection, no final XOR
};

// One EDM. The check value goes on the wire most significant byte first, after the data bytes:
// ErrB1, the lowest byte, is the packet's last.
struct Method {
    Check Kind;
    uint8_t CheckBytes; // 0, 1, 2 or 4
    const char* Name;   // as docs/vectors.txt names it
};

// Row n is EDM n.
inline constexpr Method Methods[8] = {
    {Check::None, 0, "none"},      // 0
    {Check::None, 0, "none"},      // 1: a sender sends the packet three times, each copy alike
    {Check::Sum8, 1, "8-bit sum"}, // 2
    {Check::CRC8, 1, "CRC-8"},     // 3
    {Check::CRC16, 2, "CRC-16"},   // 4
    {Check::CRC32, 4, "CRC-32"},   // 5
    {Check::None, 0, "none"},      // 6
    {Check::None, 0, "none"},      // 7
};

// The row of an EDM field value; only its low 3 bits count.
constexpr const Method& MethodOf(unsigned edm) {
    return Methods[edm & 7];
}

// Bit n set for each EDM n whose method carries check bytes.
constexpr uint8_t CheckedMethods() {
    unsigned mask = 0;
    for (unsigned edm = 0; edm < 8; ++edm)
        if (Methods[edm].CheckBytes != 0) mask |= 1u << edm;
    return static_cast<uint8_t>(mask);
}

// Data bytes per NDB code 0..15. Code 15 carries none.
inline constexpr uint16_t DataBytes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 16, 32, 64, 128, 256, 512, 0};

// The header's fields, split from its two bytes:
//   HDB2 = DAB(7-6) SAB(5-4) PFB(3-2) ACK(1-0),  HDB1 = CMD(7) EDM(6-4) NDB(3-0).
// The size codes DAB, SAB and PFB are their byte counts.
struct HeaderFields {
    uint8_t DAB; // destination address size code, 0..3
    uint8_t SAB; // source address size code, 0..3
    uint8_t PFB; // flag byte count code, 0..3
    uint8_t ACK; // acknowledge field, 0..3
    uint8_t CMD; // command bit, 0..1
    uint8_t EDM; // error-detection method, 0..7
    uint8_t NDB; // data byte count code, 0..15
};

// A few shifts and masks, of which a caller keeps only the fields it reads: always inlined where
// the compiler allows (a build for size would otherwise call it and read the fields back from
// memory).
#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
constexpr HeaderFields
SplitHeader(uint8_t hdb2, uint8_t hdb1) {
    return HeaderFields{
        static_cast<uint8_t>(hdb2 >> 6),       static_cast<uint8_t>((hdb2 >> 4) & 3),
        static_cast<uint8_t>((hdb2 >> 2) & 3), static_cast<uint8_t>(hdb2 & 3),
        static_cast<uint8_t>(hdb1 >> 7),       static_cast<uint8_t>((hdb1 >> 4) & 7),
        static_cast<uint8_t>(hdb1 & 15)};
}

// The packet's whole length from its fields: sync byte and header (3), addresses, flag bytes,
// data bytes and check bytes; 3 to 528.
constexpr uint16_t PacketLength(const HeaderFields& h) {
    return static_cast<uint16_t>(3 + h.DAB + h.SAB + h.PFB + Methods[h.EDM & 7].CheckBytes +
                                 DataBytes[h.NDB & 15]);
}

constexpr uint16_t PacketLength(uint8_t hdb2, uint8_t hdb1) {
    return PacketLength(SplitHeader(hdb2, hdb1));
}

static_assert(PacketLength(0xFC, 0x5E) == 528, "the longest header announces 528 bytes");

} // namespace kivo::wire

#endif
